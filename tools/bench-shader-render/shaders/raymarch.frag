// Sphere tracing of a sphere over a plane, 64 steps.
float scene(vec3 p)
{
    float sphere = length(p - vec3(0.0, 1.0, 6.0 + sin(iTime))) - 1.0;
    return min(sphere, p.y + 0.5);
}

void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
    vec2 uv = (fragCoord - 0.5 * iResolution.xy) / iResolution.y;
    vec3 ro = vec3(0.0, 1.0, 0.0);
    vec3 rd = normalize(vec3(uv, 1.0));
    float t = 0.0;
    for (int i = 0; i < 64; i++) {
        float d = scene(ro + rd * t);
        if (d < 0.001 || t > 50.0) break;
        t += d;
    }
    vec3 p = ro + rd * t;
    vec2 e = vec2(0.001, 0.0);
    vec3 n = normalize(vec3(scene(p + e.xyy) - scene(p - e.xyy), scene(p + e.yxy) - scene(p - e.yxy),
                            scene(p + e.yyx) - scene(p - e.yyx)));
    float light = max(dot(n, normalize(vec3(0.5, 1.0, -0.5))), 0.0);
    fragColor = vec4(vec3(light) * exp(-0.05 * t), 1.0);
}
