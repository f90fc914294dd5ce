// The panel's header: the stage rail, the stage and signal readouts and the status. Pressing it
// anywhere moves the window.
import { memo, type MouseEvent } from "react";
import { startDragging } from "../../shell/ipc";
import { stageRail, type OverlayPhase } from "../../shared/turnTypes";
import { cx } from "../../ui/cx";
import { overlayTexts, secondsText, statusWords } from "../view";
import { PulseDot } from "./PulseDot";
import { Readout } from "./Readout";
import { StageRail } from "./StageRail";

interface PanelHeaderProps {
  /** The current stage's place in the rail; null without a call. */
  current: number | null;
  signal: string;
  phase: OverlayPhase;
  live: boolean;
  /** Shown only with the diagnostics on. */
  endToEnd: number | null;
  expanded: boolean;
  onToggleExpanded: () => void;
}

const statusLook: Partial<Record<OverlayPhase, string>> = {
  listening: "text-accent-2",
  rep: "text-muted",
  thinking: "-my-1 font-sans text-[15px] text-ink-2",
};

function startMove(event: MouseEvent) {
  // A failed drag reaches the page's report of unhandled rejections.
  if (event.button === 0) void startDragging();
}

/** Drawn again only when one of its few values changes, not for every chunk of a streaming line. */
export const PanelHeader = memo(function PanelHeader(props: PanelHeaderProps) {
  const { current, signal, phase, live, endToEnd, expanded, onToggleExpanded } = props;
  const inCall = current !== null;
  const status = statusWords[phase];

  return (
    <header onMouseDown={startMove} className="flex shrink-0 cursor-grab flex-col gap-3 active:cursor-grabbing">
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <StageRail current={current} />
        </div>
        <button
          type="button"
          onMouseDown={(event) => event.stopPropagation()}
          onClick={onToggleExpanded}
          className="cursor-default rounded border border-line-2 px-1.5 py-1 font-mono text-[10px] leading-none tracking-[0.08em] text-ink-2 transition-colors hover:bg-panel-2 hover:text-ink"
        >
          {expanded ? "Less" : "More"}
        </button>
      </div>
      <div className="grid grid-cols-[7.25rem_1fr] items-start gap-x-3">
        <Readout label="Stage">
          <span className="flex items-center gap-1.5">
            <PulseDot
              testId="live-dot"
              pulsing={live}
              className={cx(
                "size-1.5 shrink-0 rounded-full",
                live ? "bg-accent shadow-[0_0_6px_var(--color-accent)]" : "bg-line-2",
              )}
            />
            <span
              data-testid="stage"
              className={cx("truncate text-[13px] leading-tight", inCall ? "font-medium text-ink" : "font-serif text-ink-2")}
            >
              {current !== null ? stageRail[current]?.label : overlayTexts.product}
            </span>
          </span>
        </Readout>
        <Readout
          label="Signal"
          aside={
            <span className="flex cursor-default items-center gap-2 font-mono text-[10px] leading-none">
              <span data-testid="status" className={cx("tracking-[0.08em]", statusLook[phase])}>
                {status}
              </span>
              {endToEnd !== null && (
                <span data-testid="end-to-end" className="text-muted">
                  {secondsText(endToEnd)}
                </span>
              )}
            </span>
          }
        >
          <span data-testid="signal" className={cx("line-clamp-2 text-[12.5px] leading-snug", inCall ? "text-ink-2" : "text-muted")}>
            {signal}
          </span>
        </Readout>
      </div>
    </header>
  );
});
