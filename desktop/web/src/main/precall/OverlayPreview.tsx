// A still picture of the overlay, so the rep knows what will open on top of the call.
import type { ReactNode } from "react";
import { cx } from "../../ui/cx";

const railMarks = 12;

function Bar({ width, className }: { width: string; className?: string }) {
  return <span className={cx("block h-2 rounded-full bg-line-2", className)} style={{ width }} />;
}

function Corner({ className }: { className: string }) {
  return <span className={cx("absolute size-2.5 border-accent/70", className)} />;
}

function Readout({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="font-mono text-[9px] uppercase tracking-[0.16em] text-muted">{label}</span>
      {children}
    </div>
  );
}

export function OverlayPreview() {
  return (
    <figure aria-hidden="true" className="flex flex-col items-center gap-2">
      <div className="relative w-[76%] rounded-xl border border-line-2 bg-panel px-4 pb-4 pt-3.5">
        <Corner className="left-1.5 top-1.5 border-l border-t" />
        <Corner className="right-1.5 top-1.5 border-r border-t" />
        <Corner className="bottom-1.5 left-1.5 border-b border-l" />
        <Corner className="bottom-1.5 right-1.5 border-b border-r" />
        <div className="flex items-end gap-1">
          {Array.from({ length: railMarks }, (_, index) => (
            <span key={index} className={cx("h-1 flex-1 rounded-full", index === 0 ? "h-1.5 bg-accent" : "bg-line-2")} />
          ))}
        </div>
        <div className="mt-3 flex gap-5">
          <Readout label="Stage">
            <span className="flex items-center gap-1.5">
              <span className="relative flex size-1.5">
                <span className="absolute inline-flex size-full animate-ping rounded-full bg-accent opacity-60" />
                <span className="relative inline-flex size-1.5 rounded-full bg-accent" />
              </span>
              <Bar width="56px" />
            </span>
          </Readout>
          <Readout label="Signal">
            <Bar width="96px" />
          </Readout>
        </div>
        <svg viewBox="0 0 100 4" preserveAspectRatio="none" className="mt-3 h-1 w-full text-accent/60">
          <line x1="0" y1="2" x2="100" y2="2" stroke="currentColor" strokeWidth="1" vectorEffect="non-scaling-stroke" />
        </svg>
        <div className="mt-3 flex flex-col gap-1.5">
          <span className="font-mono text-[9px] uppercase tracking-[0.16em] text-muted">Next move</span>
          <Bar width="58%" />
        </div>
        <div className="mt-3 flex flex-col gap-1.5">
          <span className="font-mono text-[9px] uppercase tracking-[0.16em] text-accent">Say this</span>
          <Bar width="92%" className="bg-ink/25" />
          <Bar width="66%" className="bg-ink/25" />
        </div>
      </div>
      <figcaption className="font-mono text-[10px] tracking-[0.14em] text-muted">380 × 330</figcaption>
    </figure>
  );
}
