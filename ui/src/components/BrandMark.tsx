/** The product mark: a light letter A with a green bar. */
export function BrandMark({ size = 14 }: { size?: number }) {
  return (
    <svg className="ws-brand-mark" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d="M8 1.5 2 14.5h2.6L8 6.8l3.4 7.7H14L8 1.5Z" fill="var(--color-text)" />
      <rect x="5.2" y="10" width="5.6" height="1.9" rx="0.4" fill="var(--color-accent)" />
    </svg>
  );
}
