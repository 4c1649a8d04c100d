// A tunnel textured from the noise channel.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
    vec2 p = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
    float a = atan(p.y, p.x);
    float r = length(p);
    vec2 uv = vec2(0.3 / r + 0.2 * iTime, a / 3.14159);
    vec3 col = texture(iChannel0, uv).rgb;
    fragColor = vec4(col * r, 1.0);
}
