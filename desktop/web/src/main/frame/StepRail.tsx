import { cx } from "../../ui/cx";
import { stepOf, type MainScreen } from "./screens";

const marks = ["01", "02", "03"];

/** The three steps; the window rebuilds it on every screen change, which replays its drawing. */
export function StepRail({ screen }: { screen: MainScreen }) {
  const current = stepOf[screen];
  return (
    <ol data-screen={screen} className="grid grid-cols-3 gap-2" aria-label="Steps">
      {marks.map((label, index) => {
        const state = index === current ? "current" : index < current ? "done" : "ahead";
        return (
          <li
            key={label}
            data-state={state}
            aria-current={state === "current" ? "step" : undefined}
            className="flex flex-col gap-1.5"
          >
            <span
              className={cx(
                "font-mono text-[11px] tracking-[0.14em]",
                state === "current" ? "text-accent" : state === "done" ? "text-ink-2" : "text-muted",
              )}
            >
              {label}
            </span>
            <span
              className={cx(
                "block h-0.5 origin-left animate-rail rounded-full",
                state === "current" ? "bg-accent" : state === "done" ? "bg-line-2" : "bg-line",
              )}
              style={{ animationDelay: `${index * 90}ms` }}
            />
          </li>
        );
      })}
    </ol>
  );
}
