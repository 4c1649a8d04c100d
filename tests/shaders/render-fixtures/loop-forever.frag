// Does not finish in any useful time. A plain endless loop is not enough:
// llvmpipe caps the loop iterations of one shader invocation (65,535 in all,
// nested loops included) and then breaks out. So each iteration does heavy,
// dependent work (32 texture reads) that no optimiser can skip; on one
// rasteriser thread a 64 x 36 frame takes far longer than any deadline here.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
    vec2 p = fragCoord / iResolution.xy;
    float x = fragCoord.x;
    while (x > -1.0) {
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        p = texture(iChannel0, p + x).yx;
        x += p.x + 1.0;
    }
    fragColor = vec4(p, x, 1.0);
}
