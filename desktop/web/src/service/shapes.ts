// The JSON shapes the web service returns, and the readers that turn a reply into them. A reply
// that lacks a key the page reads yields an empty text or list in its place, so a service that
// leaves something out never stops the page.

/** What the service keeps about a lead. */
export interface DealMemory {
  pain: string;
  estimated_cost: string;
  desired_outcome: string;
  decision_makers: string;
  budget: string;
  primary_objection: string;
  trust_concerns: string;
  buying_signals: string;
  next_step: string;
  close_strategy: string;
  what_you_know: string[];
  still_need: string[];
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

function textsOf(value: unknown): string[] {
  return listOf(value).filter((item): item is string => typeof item === "string");
}

const memoryTexts = [
  "pain",
  "estimated_cost",
  "desired_outcome",
  "decision_makers",
  "budget",
  "primary_objection",
  "trust_concerns",
  "buying_signals",
  "next_step",
  "close_strategy",
] as const;

function readMemory(value: unknown): DealMemory | null {
  if (!isObject(value)) return null;
  const texts = Object.fromEntries(memoryTexts.map((key) => [key, textOf(value[key])]));
  return {
    ...value,
    ...(texts as Record<(typeof memoryTexts)[number], string>),
    what_you_know: textsOf(value.what_you_know),
    still_need: textsOf(value.still_need),
  };
}

export function readDeal(value: unknown): Deal {
  const deal = objectOf(value);
  return {
    id: textOf(deal.id),
    name: textOf(deal.name),
    company: textOf(deal.company),
    memory: readMemory(deal.memory),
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
