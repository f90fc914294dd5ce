// A still picture of the overlay, so the rep knows what will open on top of the call: the overlay's
// own panel, brackets, rail and labels, with bars in place of the texts.
import { collapsedSize } from "../../overlay/controls";
import { Corners } from "../../overlay/panel/Corners";
import { Caps, Readout } from "../../overlay/panel/Readout";
import { StageRail } from "../../overlay/panel/StageRail";
import { cx } from "../../ui/cx";

function Bar({ width, className }: { width: string; className?: string }) {
  return <span className={cx("block h-2 rounded-full bg-line-2", className)} style={{ width }} />;
}

export function OverlayPreview() {
  return (
    <figure aria-hidden="true" className="flex flex-col items-center gap-2">
      <div data-live="true" className="overlay-panel relative w-[76%] rounded-xl border px-4 pt-3.5 pb-4">
        <Corners />
        <StageRail current={0} />
        <div className="mt-3 flex gap-5">
          <Readout label="Stage">
            <span className="flex items-center gap-1.5">
              <span className="size-1.5 rounded-full bg-accent" />
              <Bar width="56px" />
            </span>
          </Readout>
          <Readout label="Signal">
            <Bar width="96px" />
          </Readout>
        </div>
        <span className="mt-3 block h-px bg-line-2" />
        <div className="mt-3 flex flex-col gap-1.5">
          <Caps>Next move</Caps>
          <Bar width="58%" />
        </div>
        <div className="mt-3 flex flex-col gap-1.5">
          <Caps className="text-accent">Say this</Caps>
          <Bar width="92%" className="bg-ink/25" />
          <Bar width="66%" className="bg-ink/25" />
        </div>
      </div>
      <figcaption className="font-mono text-[10px] tracking-[0.14em] text-muted">
        {collapsedSize.width} × {collapsedSize.height}
      </figcaption>
    </figure>
  );
}
