import { memoryNotes, type DealMemory } from "../../service/shapes";
import { Panel } from "../ui/Panel";

const shownTexts = 3;

/** What the service remembers about the lead. */
export function MemoryPanel({ memory }: { memory: DealMemory }) {
  const notes = memoryNotes(memory);
  return (
    <Panel title="Before you start">
      <ul className="flex flex-col gap-1.5 text-[14px] leading-snug text-ink-2">
        {notes.what_you_know.slice(0, shownTexts).map((text, index) => (
          <li key={index} className="flex gap-2">
            <span aria-hidden="true" className="mt-[0.55em] size-1 shrink-0 rounded-full bg-accent" />
            {text}
          </li>
        ))}
      </ul>
      {notes.still_need.length > 0 && (
        <p className="mt-3 text-[13px] leading-snug text-warn">
          Still need: {notes.still_need.slice(0, shownTexts).join("; ")}
        </p>
      )}
      {notes.close_strategy && <p className="mt-3 text-[13px] leading-snug text-ink">{notes.close_strategy}</p>}
    </Panel>
  );
}
