// Uses a name that was never declared, on line 4.
void main() {
    vec2 uv = gl_FragCoord.xy / u_sprite_size;
    gl_FragColor = vec4(uv, undeclaredBlue, 1.0);
}
