// The strip over the next move: a buying signal (stop selling) or the warning of the turn.
import { overlayTexts } from "../view";
import { PulseDot } from "./PulseDot";

export function Strip({ stop, warning }: { stop: boolean; warning: string | null }) {
  if (stop) {
    return (
      <div
        data-testid="strip"
        data-kind="stop"
        role="status"
        title={overlayTexts.stopSelling}
        className="flex shrink-0 items-center gap-2.5 rounded-md border border-danger/45 bg-danger/12 px-2.5 py-1.5"
      >
        <PulseDot pulsing className="size-1.5 shrink-0 rounded-full bg-danger" />
        <span className="font-mono text-[10px] tracking-[0.16em] text-danger uppercase">{overlayTexts.buyingSignal}</span>
        <span className="text-[12.5px] font-semibold text-ink">{overlayTexts.stopSelling}</span>
      </div>
    );
  }
  if (!warning) return null;
  return (
    <div
      data-testid="strip"
      data-kind="warning"
      role="status"
      title={warning}
      className="shrink-0 truncate rounded-md border border-warn/40 bg-warn/10 px-2.5 py-1.5 text-[12px] leading-snug text-warn"
    >
      {warning}
    </div>
  );
}
