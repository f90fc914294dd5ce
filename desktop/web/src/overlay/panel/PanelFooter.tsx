// The four buttons under the panel: the alternative line, the reason behind the line, a recovery
// line, and the end of the call.
import { memo, type ReactNode } from "react";
import { cx } from "../../ui/cx";
import type { OverlayEngine } from "../engine/engine";
import { overlayTexts } from "../view";

function FooterButton(props: { children: ReactNode; onClick: () => void; disabled: boolean; title?: string; className?: string }) {
  return (
    <button
      type="button"
      onClick={props.onClick}
      disabled={props.disabled}
      title={props.title}
      className={cx(
        "h-7 cursor-default rounded-md border text-[11.5px] font-medium",
        "disabled:border-line disabled:bg-transparent disabled:text-muted disabled:opacity-50",
        props.className ?? "border-line-2 text-ink-2 hover:bg-panel-2 hover:text-ink",
      )}
    >
      {props.children}
    </button>
  );
}

interface PanelFooterProps {
  engine: OverlayEngine;
  hasSuggestion: boolean;
  /** The alternative line replaces the suggested one. */
  showingAlternative: boolean;
  canSaveMe: boolean;
  canEnd: boolean;
  ending: boolean;
}

export const PanelFooter = memo(function PanelFooter(props: PanelFooterProps) {
  const { engine, hasSuggestion } = props;
  return (
    <footer className="grid shrink-0 cursor-default grid-cols-4 gap-1.5">
      <FooterButton disabled={!hasSuggestion} onClick={() => void engine.explainLine("alternative")}>
        {props.showingAlternative ? "Original" : "Alternative"}
      </FooterButton>
      <FooterButton disabled={!hasSuggestion} onClick={() => void engine.explainLine("why")}>
        Why
      </FooterButton>
      <FooterButton
        disabled={!props.canSaveMe}
        onClick={() => engine.requestTurn(true)}
        title={overlayTexts.saveMeTitle}
        className="border-accent/60 bg-accent/10 font-mono tracking-[0.1em] text-accent hover:bg-accent/20 hover:text-accent-2"
      >
        SAVE ME
      </FooterButton>
      <FooterButton
        disabled={!props.canEnd}
        onClick={() => void engine.endCall()}
        className="border-line-2 text-ink-2 hover:border-danger/60 hover:bg-danger/10 hover:text-danger"
      >
        {props.ending ? "…" : "End"}
      </FooterButton>
    </footer>
  );
});
