// The four buttons under the panel: the alternative line, the reason behind the line, a recovery
// line, and the end of the call.
import type { ReactNode } from "react";
import { cx } from "../../ui/cx";
import type { OverlayEngine } from "../engine/engine";
import type { EngineState } from "../engine/state";
import { overlayTexts } from "../view";

function FooterButton(props: { children: ReactNode; onClick: () => void; disabled: boolean; title?: string; className?: string }) {
  return (
    <button
      type="button"
      onClick={props.onClick}
      disabled={props.disabled}
      title={props.title}
      className={cx(
        "h-7 cursor-default rounded-md border text-[11.5px] font-medium transition-colors",
        "disabled:border-line disabled:bg-transparent disabled:text-muted disabled:opacity-50",
        props.className ?? "border-line-2 text-ink-2 hover:bg-panel-2 hover:text-ink",
      )}
    >
      {props.children}
    </button>
  );
}

export function PanelFooter({ state, engine }: { state: EngineState; engine: OverlayEngine }) {
  const last = state.suggestions.at(-1);
  const showingAlternative = state.showAlternative && Boolean(last?.alternative);
  return (
    <footer className="grid shrink-0 cursor-default grid-cols-4 gap-1.5">
      <FooterButton disabled={!last} onClick={() => void engine.explainLine("alternative")}>
        {showingAlternative ? "Original" : "Alternative"}
      </FooterButton>
      <FooterButton disabled={!last} onClick={() => void engine.explainLine("why")}>
        Why
      </FooterButton>
      <FooterButton
        disabled={!state.call || state.phase === "thinking"}
        onClick={() => engine.requestTurn(true)}
        title={overlayTexts.saveMeTitle}
        className="border-accent/60 bg-accent/10 font-mono tracking-[0.1em] text-accent hover:bg-accent/20 hover:text-accent-2"
      >
        SAVE ME
      </FooterButton>
      <FooterButton
        disabled={!state.call || state.ending}
        onClick={() => void engine.endCall()}
        className="border-line-2 text-ink-2 hover:border-danger/60 hover:bg-danger/10 hover:text-danger"
      >
        {state.ending ? "…" : "End"}
      </FooterButton>
    </footer>
  );
}
