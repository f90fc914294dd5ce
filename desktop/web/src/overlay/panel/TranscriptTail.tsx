// The last lines of the call, newest at the bottom, with the prospect's words still coming in.
import { memo, useEffect, useRef } from "react";
import type { Utterance } from "../../shared/turnTypes";
import { cx } from "../../ui/cx";

const shownLines = 6;

export const TranscriptTail = memo(function TranscriptTail({ transcript, interimLine }: { transcript: readonly Utterance[]; interimLine: string }) {
  const lines = transcript.slice(-shownLines);
  const list = useRef<HTMLOListElement>(null);

  // The newest line stays in view.
  useEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [transcript.length, interimLine]);

  return (
    <ol aria-label="Transcript" ref={list} className="quiet-scroll flex min-h-0 flex-1 flex-col gap-1.5 overflow-y-auto">
      {lines.map((utterance, index) => (
        <li key={`${transcript.length - lines.length + index}`} className="flex gap-2 text-[12px] leading-snug">
          <span
            className={cx(
              "w-9 shrink-0 pt-px font-mono text-[9.5px] tracking-[0.12em] uppercase",
              utterance.speaker === "me" ? "text-muted" : "text-accent-2",
            )}
          >
            {utterance.speaker === "me" ? "You" : "Them"}
          </span>
          <span className={utterance.speaker === "me" ? "text-muted" : "text-ink-2"}>{utterance.text}</span>
        </li>
      ))}
      {interimLine !== "" && (
        <li data-testid="interim" className="flex gap-2 text-[12px] leading-snug text-ink-2/50 italic">
          <span className="w-9 shrink-0" />
          {interimLine}
        </li>
      )}
    </ol>
  );
});
