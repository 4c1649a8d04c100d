/*{
  "DESCRIPTION": "Top half green, bottom half blue; the bottom-left pixel reports the size and the time",
  "INPUTS": []
}*/
void main()
{
    if (gl_FragCoord.x < 1.0 && gl_FragCoord.y < 1.0) {
        gl_FragColor = vec4(RENDERSIZE.x / 255.0, RENDERSIZE.y / 255.0, TIME, 1.0);
        return;
    }
    gl_FragColor = isf_FragNormCoord.y > 0.5 ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(0.0, 0.0, 1.0, 1.0);
}
