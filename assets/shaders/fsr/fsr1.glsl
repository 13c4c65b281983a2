// FSR 1 passes, written for Velkoran from the published description of the algorithm.
//
// EASU (edge-adaptive spatial upsampling) resamples with a 12-tap Lanczos-2-like kernel that is rotated
// along the local edge direction and stretched along it as the edge gets longer; the result is clamped to
// the four nearest input texels, so no ringing appears. RCAS (robust contrast-adaptive sharpening) then
// sharpens with a 5-tap cross whose negative lobe is limited so that no channel can clip, and is eased off
// where the centre looks like noise.
//
// The including program provides, before this text:
//   EASU: FSR_EASU_F, vec4 FsrEasuRF(vec2 p), FsrEasuGF(vec2 p), FsrEasuBF(vec2 p) gathering one channel of
//         the 2x2 texels around p (components x: (0,1), y: (1,1), z: (1,0), w: (0,0) of that quad).
//   RCAS: FSR_RCAS_F, vec4 FsrRcasLoadF(ivec2 p) and void FsrRcasInputF(inout float r, inout float g,
//         inout float b).

#ifdef FSR_EASU_F

// con0: input pixels per output pixel (xy) and the offset of output pixel 0's centre (zw), both in input
// texels; con1: one input texel in texture coordinates (xy).
void FsrEasuCon(out uvec4 con0, out uvec4 con1, vec2 input_viewport_size, vec2 input_size, vec2 output_size) {
    vec2 scale = input_viewport_size / output_size;
    con0 = floatBitsToUint(vec4(scale, 0.5 * scale - 0.5));
    con1 = floatBitsToUint(vec4(1.0 / input_size, 0.0, 0.0));
}

// Edge direction and "length" (how ramp-like the neighbourhood is) seen from one of the four inner texels,
// weighted by that texel's bilinear weight w.
void fsr_easu_analyse(inout vec2 dir, inout float len, float w, float up, float left, float centre,
                      float right, float down) {
    float dx = right - left;
    float span_x = max(abs(centre - left), abs(right - centre));
    float lx = fsr_saturate(abs(dx) * fsr_safe_rcp(span_x));
    float dy = down - up;
    float span_y = max(abs(centre - up), abs(down - centre));
    float ly = fsr_saturate(abs(dy) * fsr_safe_rcp(span_y));
    dir += vec2(dx, dy) * w;
    len += (lx * lx + ly * ly) * w;
}

// One kernel tap at `offset` from the sampling position.
void fsr_easu_tap(inout vec3 sum, inout float weight_sum, vec2 offset, vec2 dir, vec2 stretch, float lobe,
                  float clip, vec3 colour) {
    // Into the edge's frame: x along the luma gradient (across the edge), y along the edge. The
    // anisotropy then narrows the kernel across the edge and lengthens it along the edge.
    vec2 v = vec2(dot(offset, dir), dot(offset, vec2(-dir.y, dir.x))) * stretch;
    float d2 = min(dot(v, v), clip);
    // Lanczos-2 without trigonometry: a base (25/16 (2/5 d2 - 1)^2 - 9/16) times a window (lobe d2 - 1)^2
    // whose width follows the lobe.
    float base = 0.4 * d2 - 1.0;
    float window = lobe * d2 - 1.0;
    float w = (1.5625 * base * base - 0.5625) * (window * window);
    sum += colour * w;
    weight_sum += w;
}

void FsrEasuF(out vec3 pix, uvec2 ip, uvec4 con0, uvec4 con1) {
    vec4 c0 = uintBitsToFloat(con0);
    vec2 texel = uintBitsToFloat(con1).xy;
    // Sampling position in input texels (texel centres at integers), split into the texel and the fraction.
    vec2 pp = vec2(ip) * c0.xy + c0.zw;
    vec2 fp = floor(pp);
    pp -= fp;

    // The 12 taps around the 2x2 quad f g / j k:
    //       b c
    //     e f g h
    //     i j k l
    //       n o
    // fetched as four gathered quads: (b c f g), (e f i j), (g h k l), (j k n o).
    vec2 q0 = (fp + vec2(1.0, 0.0)) * texel;
    vec2 q1 = (fp + vec2(0.0, 1.0)) * texel;
    vec2 q2 = (fp + vec2(2.0, 1.0)) * texel;
    vec2 q3 = (fp + vec2(1.0, 2.0)) * texel;
    vec4 r0 = FsrEasuRF(q0), g0 = FsrEasuGF(q0), b0 = FsrEasuBF(q0);
    vec4 r1 = FsrEasuRF(q1), g1 = FsrEasuGF(q1), b1 = FsrEasuBF(q1);
    vec4 r2 = FsrEasuRF(q2), g2 = FsrEasuGF(q2), b2 = FsrEasuBF(q2);
    vec4 r3 = FsrEasuRF(q3), g3 = FsrEasuGF(q3), b3 = FsrEasuBF(q3);
    // Gather order per quad: x = lower-left (0,1), y = lower-right (1,1), z = upper-right (1,0), w = upper-left.
    vec3 cb = vec3(r0.w, g0.w, b0.w), cc = vec3(r0.z, g0.z, b0.z);
    vec3 cf = vec3(r0.x, g0.x, b0.x), cg = vec3(r0.y, g0.y, b0.y);
    vec3 ce = vec3(r1.w, g1.w, b1.w), ci = vec3(r1.x, g1.x, b1.x), cj = vec3(r1.y, g1.y, b1.y);
    vec3 ch = vec3(r2.z, g2.z, b2.z), ck = vec3(r2.x, g2.x, b2.x), cl = vec3(r2.y, g2.y, b2.y);
    vec3 cn = vec3(r3.x, g3.x, b3.x), co = vec3(r3.y, g3.y, b3.y);

    vec4 l0 = fsr_luma4(r0, g0, b0);
    vec4 l1 = fsr_luma4(r1, g1, b1);
    vec4 l2 = fsr_luma4(r2, g2, b2);
    vec4 l3 = fsr_luma4(r3, g3, b3);
    float lb = l0.w, lc = l0.z, lf = l0.x, lg = l0.y;
    float le = l1.w, li = l1.x, lj = l1.y;
    float lh = l2.z, lk = l2.x, ll = l2.y;
    float ln = l3.x, lo = l3.y;

    // Direction and length from each inner texel's cross, blended bilinearly.
    vec2 dir = vec2(0.0);
    float len = 0.0;
    fsr_easu_analyse(dir, len, (1.0 - pp.x) * (1.0 - pp.y), lb, le, lf, lg, lj);
    fsr_easu_analyse(dir, len, pp.x * (1.0 - pp.y), lc, lf, lg, lh, lk);
    fsr_easu_analyse(dir, len, (1.0 - pp.x) * pp.y, lf, li, lj, lk, ln);
    fsr_easu_analyse(dir, len, pp.x * pp.y, lg, lj, lk, ll, lo);

    float dir_sq = dot(dir, dir);
    dir = dir_sq < (1.0 / 32768.0) ? vec2(1.0, 0.0) : dir * inversesqrt(dir_sq);
    // len summed two axes: halve to 0..1, then square to favour clear edges.
    len = len * 0.5;
    len *= len;
    // Diagonal edges need a longer kernel to reach the same texels: 1 on an axis, sqrt(2) on a diagonal.
    float diagonal = 1.0 / max(abs(dir.x), abs(dir.y));
    vec2 stretch = vec2(1.0 + (diagonal - 1.0) * len, 1.0 - 0.5 * len);
    // The window narrows from 1/2 (soft, isotropic) to 1/4 - 0.04 (sharp) along clear edges.
    float lobe = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
    float clip = 1.0 / lobe;

    vec3 sum = vec3(0.0);
    float weight_sum = 0.0;
    fsr_easu_tap(sum, weight_sum, vec2(0.0, -1.0) - pp, dir, stretch, lobe, clip, cb);
    fsr_easu_tap(sum, weight_sum, vec2(1.0, -1.0) - pp, dir, stretch, lobe, clip, cc);
    fsr_easu_tap(sum, weight_sum, vec2(-1.0, 1.0) - pp, dir, stretch, lobe, clip, ci);
    fsr_easu_tap(sum, weight_sum, vec2(0.0, 1.0) - pp, dir, stretch, lobe, clip, cj);
    fsr_easu_tap(sum, weight_sum, vec2(0.0, 0.0) - pp, dir, stretch, lobe, clip, cf);
    fsr_easu_tap(sum, weight_sum, vec2(-1.0, 0.0) - pp, dir, stretch, lobe, clip, ce);
    fsr_easu_tap(sum, weight_sum, vec2(1.0, 1.0) - pp, dir, stretch, lobe, clip, ck);
    fsr_easu_tap(sum, weight_sum, vec2(2.0, 1.0) - pp, dir, stretch, lobe, clip, cl);
    fsr_easu_tap(sum, weight_sum, vec2(2.0, 0.0) - pp, dir, stretch, lobe, clip, ch);
    fsr_easu_tap(sum, weight_sum, vec2(1.0, 0.0) - pp, dir, stretch, lobe, clip, cg);
    fsr_easu_tap(sum, weight_sum, vec2(1.0, 2.0) - pp, dir, stretch, lobe, clip, co);
    fsr_easu_tap(sum, weight_sum, vec2(0.0, 2.0) - pp, dir, stretch, lobe, clip, cn);

    // No ringing: stay within the four nearest texels.
    vec3 lo4 = min(min(cf, cg), min(cj, ck));
    vec3 hi4 = max(max(cf, cg), max(cj, ck));
    pix = clamp(sum / weight_sum, lo4, hi4);
}

#endif  // FSR_EASU_F

#ifdef FSR_RCAS_F

// The strongest negative lobe allowed: beyond it the 5-tap filter would amplify too much.
#define FSR_RCAS_LIMIT (0.25 - (1.0 / 16.0))

// con.x holds the sharpening scale as float bits: exp2(-stops), 1.0 the strongest.
void FsrRcasF(out float pix_r, out float pix_g, out float pix_b, ivec2 ip, uvec4 con) {
    //   b
    // d e f
    //   h
    vec3 b = FsrRcasLoadF(ip + ivec2(0, -1)).rgb;
    vec3 d = FsrRcasLoadF(ip + ivec2(-1, 0)).rgb;
    vec3 e = FsrRcasLoadF(ip).rgb;
    vec3 f = FsrRcasLoadF(ip + ivec2(1, 0)).rgb;
    vec3 h = FsrRcasLoadF(ip + ivec2(0, 1)).rgb;
    FsrRcasInputF(b.r, b.g, b.b);
    FsrRcasInputF(d.r, d.g, d.b);
    FsrRcasInputF(e.r, e.g, e.b);
    FsrRcasInputF(f.r, f.g, f.b);
    FsrRcasInputF(h.r, h.g, h.b);

    // Noise: a centre far from its neighbours' mean, measured against the local luma range, gets at most
    // half the sharpening.
    float lb = fsr_luma(b), ld = fsr_luma(d), le = fsr_luma(e), lf = fsr_luma(f), lh = fsr_luma(h);
    float noise = 0.25 * (lb + ld + lf + lh) - le;
    float range = max(fsr_max3(lb, ld, le), max(lf, lh)) - min(fsr_min3(lb, ld, le), min(lf, lh));
    noise = fsr_saturate(abs(noise) * fsr_safe_rcp(range));
    noise = -0.5 * noise + 1.0;

    // The result is (e + lobe (b + d + f + h)) / (1 + 4 lobe) with lobe <= 0. Keep each channel in 0..1:
    //   >= 0 needs lobe >= -min(e, min4) / (4 max4);
    //   <= 1 needs lobe >= (1 - max(e, max4)) / (4 min4 - 4).
    vec3 min4 = min(min(b, d), min(f, h));
    vec3 max4 = max(max(b, d), max(f, h));
    vec3 hit_min = min(min4, e) * fsr_safe_rcp(4.0 * max4);
    vec3 hit_max = (1.0 - max(max4, e)) / min(4.0 * min4 - 4.0, vec3(-1.0e-6));
    vec3 lobe3 = max(-hit_min, hit_max);
    float lobe = max(-FSR_RCAS_LIMIT, min(fsr_max3(lobe3.r, lobe3.g, lobe3.b), 0.0)) * uintBitsToFloat(con.x);
    lobe *= noise;
    vec3 c = (lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0);
    pix_r = c.r;
    pix_g = c.g;
    pix_b = c.b;
}

#endif  // FSR_RCAS_F
