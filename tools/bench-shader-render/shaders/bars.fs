/*{
  "DESCRIPTION": "Moving colour bars",
  "CATEGORIES": ["Generator"],
  "INPUTS": [
    {"NAME": "speed", "TYPE": "float", "MIN": 0.0, "MAX": 4.0, "DEFAULT": 1.0},
    {"NAME": "tint", "TYPE": "color", "DEFAULT": [0.2, 0.6, 1.0, 1.0]},
    {"NAME": "vertical", "TYPE": "bool", "DEFAULT": false}
  ]
}*/
void main()
{
    vec2 p = isf_FragNormCoord;
    float x = vertical ? p.y : p.x;
    float bar = step(0.5, fract(x * 8.0 + TIME * speed));
    gl_FragColor = vec4(mix(vec3(0.05), tint.rgb, bar), 1.0);
}
