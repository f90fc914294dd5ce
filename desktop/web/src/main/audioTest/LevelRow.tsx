import type { ReactNode } from "react";
import { heardAbove, meterPercent } from "./audioTestState";

interface LevelRowProps {
  label: string;
  level: number;
  heard: boolean;
  /** Shown in place of "Heard ✓" while nothing was heard, e.g. what to do during a test. */
  waiting: string | null;
  children?: ReactNode;
}

/** One side of the audio test: its name and state, and a meter of its level. */
export function LevelRow({ label, level, heard, waiting, children }: LevelRowProps) {
  const state = heard ? "Heard ✓" : waiting;
  const percent = meterPercent(level);
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-baseline justify-between gap-3">
        <span className="text-[15px] text-ink">{label}</span>
        {state && (
          <span data-ok={heard} className="font-mono text-[12px] text-muted data-[ok=true]:text-accent-2">
            {state}
          </span>
        )}
      </div>
      <div
        role="meter"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        className="relative h-2 overflow-hidden rounded-full bg-line"
      >
        <div
          data-ok={heard}
          className="h-full rounded-full bg-accent transition-[width] duration-100 ease-out data-[ok=true]:bg-accent-2"
          style={{ width: `${percent}%` }}
        />
        {/* The level above which a side counts as heard. */}
        <div className="absolute inset-y-0 w-px bg-ink/25" style={{ left: `${heardAbove * 100}%` }} />
      </div>
      {children}
    </div>
  );
}
