// The decorative wave under the header: a base line, two waves drifting while the prospect
// speaks, and a short highlight scanning the line while a line is on its way.
import { memo, useRef } from "react";
import type { OverlayPhase } from "../../shared/turnTypes";
import { useMotion } from "../../ui/motion/useMotion";
import { driftOffsets, driftStepMs, halfWaves, scanOffset, scanWidth, waveWidth } from "./motion";

const middle = 6;

/**
 * A wave from -352 to 352 as a chain of smooth quadratic curves, each half a wavelength long with
 * its control point `height` off the line, on alternating sides. Drawn over twice the view box so
 * that it can drift by one width and start again without a seam.
 */
export function wavePath(halfWave: number, height: number): string {
  const parts = [
    `M ${-waveWidth} ${middle}`,
    `Q ${-waveWidth + halfWave / 2} ${middle - height} ${-waveWidth + halfWave} ${middle}`,
  ];
  for (let x = -waveWidth + 2 * halfWave; x <= waveWidth; x += halfWave) parts.push(`T ${x} ${middle}`);
  return parts.join(" ");
}

const fastWave = wavePath(halfWaves.fast, 3.5);
const slowWave = wavePath(halfWaves.slow, 2);

// A CSS transform, in the view box's units like the transform attribute: each step costs the web
// engine clearly less this way where the page is painted in software.
const shift = (element: SVGElement | null, x: number) => {
  if (element) element.style.transform = `translateX(${x}px)`;
};

export const Wave = memo(function Wave({ phase }: { phase: OverlayPhase }) {
  const fast = useRef<SVGPathElement>(null);
  const slow = useRef<SVGPathElement>(null);
  const scan = useRef<SVGRectElement>(null);
  useMotion(phase === "listening" ? driftStepMs : null, (elapsed) => {
    const offsets = driftOffsets(elapsed);
    shift(fast.current, offsets.fast);
    shift(slow.current, offsets.slow);
  });
  useMotion(phase === "thinking" ? driftStepMs : null, (elapsed) => shift(scan.current, scanOffset(elapsed)));

  return (
    <svg
      viewBox={`0 0 ${waveWidth} 12`}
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
      <line x1="0" x2={waveWidth} y1={middle} y2={middle} stroke="var(--color-line-2)" strokeWidth="1" />
      {phase === "listening" && (
        <g fill="none" strokeLinecap="round">
          <path ref={fast} d={fastWave} stroke="var(--color-accent-2)" strokeWidth="1.2" opacity="0.85" />
          <path ref={slow} d={slowWave} stroke="var(--color-accent)" strokeWidth="1" opacity="0.7" />
        </g>
      )}
      {phase === "thinking" && (
        <rect ref={scan} x="0" y={middle - 1} width={scanWidth} height="2" rx="1" fill="url(#scan)" />
      )}
    </svg>
  );
});
