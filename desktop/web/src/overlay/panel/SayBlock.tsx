// What to do and say now: the next move, the line with its label, the follow-up, the why text,
// and the notice and error lines.
import { useRef } from "react";
import { cx } from "../../ui/cx";
import { useFadeIn } from "../../ui/motion/useFadeIn";
import type { EngineState } from "../engine/state";
import { isLongLine, lineOf, overlayTexts, sayLabelOf } from "../view";
import { lineFade } from "./motion";
import { Caps } from "./Readout";

function Line({ text }: { text: string }) {
  const element = useRef<HTMLParagraphElement>(null);
  useFadeIn(element, lineFade);
  return (
    <p
      ref={element}
      data-testid="line"
      data-long={isLongLine(text) || undefined}
      className={cx(
        "font-medium tracking-[-0.005em] text-ink",
        isLongLine(text) ? "text-[14px] leading-[1.4]" : "text-[16.5px] leading-[1.35]",
      )}
    >
      “{text}”
    </p>
  );
}

export function SayBlock({ state }: { state: EngineState }) {
  const last = state.suggestions.at(-1);
  const line = lineOf(state);
  const nextMove = last ? last.next_move : state.callState.next_objective;
  const followUp = last?.follow_up && state.streamingLine === null ? last : null;
  const why = state.showWhy && last ? (last.why ?? (state.explaining ? "…" : null)) : null;

  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-col gap-1.5 opacity-(--next-dim)">
        <Caps>Next move</Caps>
        <p data-testid="next-move" className="line-clamp-2 text-[13px] leading-snug text-ink-2">
          {nextMove}
        </p>
      </div>

      <div className="flex flex-col gap-1.5">
        <Caps className="text-(--signal)">
          <span data-testid="say-label">{sayLabelOf(state, line)}</span>
        </Caps>
        <div className="opacity-(--line-dim)">
          {line === null ? (
            <p data-testid="line" className="text-[15px] leading-snug text-muted">
              {overlayTexts.waiting}
            </p>
          ) : (
            // Keyed by the text, so that every new line fades in afresh.
            <Line key={line} text={line} />
          )}
        </div>
      </div>

      {followUp && (
        <div data-testid="follow-up" className="flex flex-col gap-1 border-l border-line-2 pl-2.5">
          <Caps>{followUp.follow_up_when || overlayTexts.followUpWhen}</Caps>
          <p className="text-[12.5px] leading-snug text-ink-2">“{followUp.follow_up}”</p>
        </div>
      )}
      {why && (
        <p data-testid="why" className="text-[12.5px] leading-snug text-ink-2">
          {why}
        </p>
      )}
      {state.notice && (
        <p data-testid="notice" className="text-[12px] leading-snug text-muted">
          {state.notice}
        </p>
      )}
      {state.errorText && (
        <p data-testid="error" role="alert" className="text-[12px] leading-snug text-danger">
          {state.errorText}
        </p>
      )}
    </div>
  );
}
