// The decorative wave under the header: a base line, two waves drifting while the prospect
// speaks, and a short highlight scanning the line while a line is on its way.
import { memo } from "react";
import type { OverlayPhase } from "../../shared/turnTypes";

const width = 352;
const middle = 6;

/**
 * A wave from -352 to 352 as a chain of smooth quadratic curves, each half a wavelength long with
 * its control point `height` off the line, on alternating sides. Drawn over twice the view box so
 * that it can drift by one width and start again without a seam.
 */
export function wavePath(halfWave: number, height: number): string {
  const parts = [`M ${-width} ${middle}`, `Q ${-width + halfWave / 2} ${middle - height} ${-width + halfWave} ${middle}`];
  for (let x = -width + 2 * halfWave; x <= width; x += halfWave) parts.push(`T ${x} ${middle}`);
  return parts.join(" ");
}

const fastWave = wavePath(22, 3.5);
const slowWave = wavePath(16, 2);

export const Wave = memo(function Wave({ phase }: { phase: OverlayPhase }) {
  return (
    <svg
      viewBox={`0 0 ${width} 12`}
      preserveAspectRatio="none"
      aria-hidden="true"
      data-testid="wave"
      className="block h-3 w-full shrink-0 overflow-hidden"
    >
      <defs>
        <linearGradient id="scan" x1="0" x2="1" y1="0" y2="0">
          <stop offset="0" stopColor="var(--color-accent-2)" stopOpacity="0" />
          <stop offset="0.5" stopColor="var(--color-accent-2)" stopOpacity="1" />
          <stop offset="1" stopColor="var(--color-accent-2)" stopOpacity="0" />
        </linearGradient>
      </defs>
      <line x1="0" x2={width} y1={middle} y2={middle} stroke="var(--color-line-2)" strokeWidth="1" />
      {phase === "listening" && (
        <g fill="none" strokeLinecap="round">
          <path d={fastWave} className="animate-drift" stroke="var(--color-accent-2)" strokeWidth="1.2" opacity="0.85" />
          <path d={slowWave} className="animate-drift-back" stroke="var(--color-accent)" strokeWidth="1" opacity="0.7" />
        </g>
      )}
      {phase === "thinking" && (
        <rect x="0" y={middle - 1} width="64" height="2" rx="1" fill="url(#scan)" className="animate-scan" />
      )}
    </svg>
  );
});
