import type { Meeting } from "../../service/shapes";
import { Button } from "../ui/Button";
import { Panel } from "../ui/Panel";
import { isSoon, joinLink, whenText, withWhom } from "./meetings";

/** The day's meetings, each with the button that joins it and loads its lead. */
export function TodayPanel({ meetings, onLoad }: { meetings: Meeting[]; onLoad: (meeting: Meeting) => void }) {
  const now = Date.now();
  return (
    <Panel title="Today">
      <ul aria-label="Today" className="-my-1 divide-y divide-line">
        {meetings.map((meeting, index) => {
          const link = joinLink(meeting);
          return (
            <li key={index} className="flex items-center justify-between gap-3 py-2">
              <p className="min-w-0 truncate text-[14px] text-ink-2">
                <span className="font-mono text-[12px] text-ink">{whenText(meeting.when)}</span>
                <span className="text-muted"> · </span>
                {withWhom(meeting)}
              </p>
              <Button
                variant={isSoon(meeting.starts_at, now) ? "smallPrimary" : "small"}
                disabled={!link && !meeting.deal_id}
                onClick={() => onLoad(meeting)}
              >
                {link ? "Join and load" : "Load lead"}
              </Button>
            </li>
          );
        })}
      </ul>
    </Panel>
  );
}
