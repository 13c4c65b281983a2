// Small helpers shared by the two FSR passes (edge-adaptive upsampling and contrast-adaptive sharpening).
// Written for Velkoran; follows the published description of AMD FidelityFX Super Resolution 1.

float fsr_min3(float a, float b, float c) { return min(a, min(b, c)); }
float fsr_max3(float a, float b, float c) { return max(a, max(b, c)); }
vec3 fsr_min3(vec3 a, vec3 b, vec3 c) { return min(a, min(b, c)); }
vec3 fsr_max3(vec3 a, vec3 b, vec3 c) { return max(a, max(b, c)); }
float fsr_saturate(float x) { return clamp(x, 0.0, 1.0); }

// Luma weighted 1/2 red, 1 green, 1/2 blue (twice the usual scale; only ratios and signs matter here).
float fsr_luma(vec3 c) { return c.b * 0.5 + (c.r * 0.5 + c.g); }
vec4 fsr_luma4(vec4 r, vec4 g, vec4 b) { return b * 0.5 + (r * 0.5 + g); }

// Reciprocal that stays finite: a zero denominator only ever meets a zero numerator in these passes.
float fsr_safe_rcp(float x) { return 1.0 / max(x, 1.0e-6); }
vec3 fsr_safe_rcp(vec3 x) { return 1.0 / max(x, vec3(1.0e-6)); }
