// Where the time of the last turn went: speech-to-text, request, first token, line, end to end.
import type { TurnTimings } from "../../shared/turnTypes";
import { diagnosticsLine } from "../view";

export function DiagnosticsRail({ timings }: { timings: TurnTimings }) {
  return (
    <p
      data-testid="diagnostics"
      className="shrink-0 truncate border-t border-line pt-1.5 font-mono text-[10px] tracking-[0.02em] text-muted"
    >
      {diagnosticsLine(timings)}
    </p>
  );
}
