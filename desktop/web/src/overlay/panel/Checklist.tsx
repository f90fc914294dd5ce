// The discovery checklist: six boxes, lit as the call state ticks them off.
import { memo } from "react";
import type { CallState } from "../../shared/turnTypes";
import { cx } from "../../ui/cx";
import { checklistRows } from "../view";

export const Checklist = memo(function Checklist({ callState }: { callState: CallState }) {
  return (
    <ul aria-label="Checklist" className="grid grid-cols-2 gap-x-3 gap-y-1.5">
      {checklistRows(callState).map((row) => (
        <li
          key={row.label}
          data-on={row.on ? "on" : "off"}
          title={row.note || undefined}
          className={cx("flex items-center gap-2 text-[12px]", row.on ? "text-ink" : "text-muted")}
        >
          <span
            className={cx(
              "size-2.5 shrink-0 rounded-[3px] border",
              row.on ? "border-accent bg-accent shadow-[0_0_6px_var(--color-accent)]" : "border-line-2",
            )}
          />
          {row.label}
        </li>
      ))}
    </ul>
  );
});
