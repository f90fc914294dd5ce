// The JSON shapes the web service returns, and the readers that turn a reply into them. A reply
// that lacks a key the page reads yields an empty text or list in its place, so a service that
// leaves something out never stops the page. A lead's memory is not rewritten: it travels on
// unread.

/**
 * What the service keeps about a lead: texts such as "pain" and "close_strategy" and the lists
 * "what_you_know" and "still_need". The page passes it on exactly as it came and reads the few
 * keys it shows through `memoryNotes`.
 */
export type DealMemory = { readonly [key: string]: unknown };

/** The parts of a lead's memory that the page reads. */
export interface MemoryNotes {
  what_you_know: string[];
  still_need: string[];
  close_strategy: string;
}

/** One lead as the service lists or creates it. */
export interface Deal {
  id: string;
  name: string;
  company: string;
  memory: DealMemory | null;
}

/** One meeting of the day. */
export interface Meeting {
  id: string;
  starts_at: string;
  when: string;
  contact?: { name: string };
  company?: { name: string };
  join_url?: string;
  deal_id?: string;
}

type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The value when it is a JSON object, else the empty object. */
export function objectOf(value: unknown): JsonObject {
  return isObject(value) ? value : {};
}

export function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function textsOf(value: unknown): string[] {
  return listOf(value).filter((item): item is string => typeof item === "string");
}

/** The memory's texts and lists that the page shows, each read safely from whatever came. */
export function memoryNotes(memory: DealMemory | null): MemoryNotes {
  return {
    what_you_know: textsOf(memory?.what_you_know),
    still_need: textsOf(memory?.still_need),
    close_strategy: textOf(memory?.close_strategy),
  };
}

export function readDeal(value: unknown): Deal {
  const deal = objectOf(value);
  return {
    id: textOf(deal.id),
    name: textOf(deal.name),
    company: textOf(deal.company),
    memory: isObject(deal.memory) ? deal.memory : null,
  };
}

function readNamed(value: unknown): { name: string } | undefined {
  return isObject(value) ? { name: textOf(value.name) } : undefined;
}

function optionalText(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

export function readMeeting(value: unknown): Meeting {
  const meeting = objectOf(value);
  return {
    id: textOf(meeting.id),
    starts_at: textOf(meeting.starts_at),
    when: textOf(meeting.when),
    contact: readNamed(meeting.contact),
    company: readNamed(meeting.company),
    join_url: optionalText(meeting.join_url),
    deal_id: optionalText(meeting.deal_id),
  };
}
