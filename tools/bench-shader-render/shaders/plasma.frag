// Classic plasma: sums of sines over position and time.
uniform float u_time;
void main()
{
    vec2 p = gl_FragCoord.xy / u_sprite_size;
    float v = sin(p.x * 10.0 + u_time) + sin((p.y * 10.0 + u_time) * 0.5)
            + sin((p.x * 10.0 + p.y * 10.0 + u_time) * 0.5);
    vec2 c = p * 10.0 + vec2(sin(u_time / 3.0), cos(u_time / 2.0)) * 5.0;
    v += sin(sqrt(c.x * c.x + c.y * c.y + 1.0) + u_time);
    gl_FragColor = vec4(0.5 + 0.5 * sin(v * 3.14159), 0.5 + 0.5 * sin(v * 3.14159 + 2.094),
                        0.5 + 0.5 * sin(v * 3.14159 + 4.188), 1.0);
}
