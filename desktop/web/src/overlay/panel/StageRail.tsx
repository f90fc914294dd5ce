// The call's stages as ticks on a base line: those behind the current stage dim, the current one
// taller and lit.
import { stageRail } from "../../shared/turnTypes";
import { cx } from "../../ui/cx";
import { railTicks, type TickState } from "../view";

const tickLook: Record<TickState, string> = {
  off: "h-[3px] bg-line-2",
  past: "h-[3px] bg-accent/55",
  on: "h-[7px] bg-(--signal) shadow-[0_0_8px_var(--signal)]",
};

/** `current` is the current stage's place in the rail, or null without a call. */
export function StageRail({ current }: { current: number | null }) {
  return (
    <div className="flex flex-col gap-[3px]" aria-hidden="true">
      <div className="flex h-[7px] items-end gap-[3px]">
        {railTicks(current).map((tick, index) => (
          <span
            key={stageRail[index]?.stage}
            data-tick={tick}
            className={cx("flex-1 rounded-[1px]", tickLook[tick])}
          />
        ))}
      </div>
      <span className="h-px bg-(--rail) opacity-70" />
    </div>
  );
}
