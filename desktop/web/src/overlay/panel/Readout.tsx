// A small monospaced label in capitals, and a readout under such a label.
import type { ReactNode } from "react";
import { cx } from "../../ui/cx";

export function Caps({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <span className={cx("block font-mono text-[9.5px] leading-none uppercase tracking-[0.16em]", className ?? "text-muted")}>
      {children}
    </span>
  );
}

/** `aside` sits at the right end of the label's line. */
export function Readout(props: { label: string; aside?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col gap-1.5">
      <span className="flex h-2.5 items-center justify-between gap-2">
        <Caps>{props.label}</Caps>
        {props.aside}
      </span>
      {props.children}
    </div>
  );
}
