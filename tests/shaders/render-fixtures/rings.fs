/*{
  "DESCRIPTION": "Animated rings inside a circle around a centre point, a band across the top",
  "CREDIT": "Kelvarin Server test fixtures",
  "ISFVSN": "2",
  "CATEGORIES": ["Generator", "Geometry"],
  "INPUTS": [
    { "NAME": "speed", "TYPE": "float", "DEFAULT": 2.0, "MIN": 0.0, "MAX": 10.0 },
    { "NAME": "count", "TYPE": "float", "DEFAULT": 6.0, "MIN": 1.0, "MAX": 40.0 },
    { "NAME": "inner", "TYPE": "color", "DEFAULT": [1.0, 0.8, 0.1, 1.0] },
    { "NAME": "outer", "TYPE": "color", "DEFAULT": [0.05, 0.1, 0.4, 1.0] },
    { "NAME": "centre", "TYPE": "point2D", "DEFAULT": [0.5, 0.5], "MIN": [0.0, 0.0], "MAX": [1.0, 1.0] },
    { "NAME": "invert", "TYPE": "bool", "DEFAULT": false },
    { "NAME": "style", "TYPE": "long", "DEFAULT": 0, "VALUES": [0, 1, 2], "LABELS": ["Soft", "Hard", "Saw"] },
    { "NAME": "flash", "TYPE": "event" }
  ]
}*/

// The ring profile stays between 0.15 and 0.85, so no ring ever takes the
// exact colour of the band or of the outside.
float ringProfile(float phase)
{
    float wave;
    if (style == 1)
        wave = step(0.0, sin(phase));
    else if (style == 2)
        wave = fract(phase / 6.2831853);
    else
        wave = 0.5 + 0.5 * sin(phase);
    return 0.15 + 0.7 * wave;
}

void main()
{
    // The band: the top tenth of the frame.
    if (isf_FragNormCoord.y > 0.9) {
        gl_FragColor = inner;
        return;
    }

    vec2 pixel = gl_FragCoord.xy;
    vec2 middle = centre * RENDERSIZE;
    float radius = 0.4 * min(RENDERSIZE.x, RENDERSIZE.y);
    float distanceToMiddle = length(pixel - middle);
    if (distanceToMiddle > radius) {
        gl_FragColor = outer;
        return;
    }

    float phase = distanceToMiddle / radius * count * 6.2831853 - TIME * speed;
    float ring = ringProfile(phase);
    if (invert)
        ring = 1.0 - ring;
    vec4 colour = mix(inner, outer, ring);
    if (flash)
        colour = vec4(1.0);
    gl_FragColor = colour;
}
