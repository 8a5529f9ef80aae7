/** The maker's word mark, drawn for a light background. */
export const BRAND_NAME = "brevok";

export function BrandLogo() {
  return (
    <svg className="brand-logo" viewBox="0 0 220 56" role="img" aria-label={BRAND_NAME}>
      <rect x="6" y="10" width="36" height="36" rx="9" fill="#0f2a1f" />
      <path d="M16 36 L24 20 L32 36" fill="none" stroke="#00ed64" strokeWidth="4" strokeLinecap="round" />
      <text x="54" y="38" fontFamily="Segoe UI, system-ui, sans-serif" fontSize="28" fontWeight="700" fill="#0f2a1f">
        {BRAND_NAME}
      </text>
    </svg>
  );
}
