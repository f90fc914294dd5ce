// The turn gate decides whether the prospect's latest turn deserves a suggestion; the signal
// lexicon it consults is an ordered list of expressions for buying signals, objections and price
// questions. Pure functions over the transcript and over texts.
import type { GateReason, SignalType, Utterance } from "../shared/turnTypes";

/** A turn that is only an acknowledgement. */
export const backchannelPattern =
  /^(yeah|yes|yep|yup|no|nope|ok|okay|sure|right|mm-?hmm|uh-?huh|hmm|i see|got it|cool|alright|exactly|totally|true|wow|interesting)[.!?]*$/i;

/** A murmur, which never answers the rep's question. */
export const murmurPattern = /^(mm-?hmm|uh-?huh|hmm)[.!?]*$/i;

/** Tried in order: the first entry that matches decides the signal type. */
export const signalLexicon: ReadonlyArray<{ type: SignalType; pattern: RegExp }> = [
  {
    type: "buying_signal",
    pattern:
      /\b(how (do|would|can) (we|i) (get )?start|what('s| is| are) the next steps?|what does onboarding|when (can|could) (we|you) start|how soon (can|could) (we|you)|do you take (cards?|amex|financing)|payment plan|can i pay|how long is the (contract|agreement)|sign (me )?up|let'?s do it|i'?m in[.!?]?$|i'?m in,? (let'?s|sign|where|send)|send me the (agreement|contract|invoice|link)|what do you need from me)/i,
  },
  {
    type: "objection_price",
    // "\$?\d+": a figure of one digit only would need a word boundary before its second digit.
    pattern:
      /\b(too expensive|can'?t afford|that'?s a lot|out of (our |my )?budget|(our|my|the) budget (is|was|for this is)|approved for|can'?t go (above|over|past|beyond)|cap(ped)? at|all (i|we) (have|can spend|can do) is|more than (i|we) (thought|expected|wanted)|don'?t have that|cheaper|a lot of money|pricey|steep|can you do (it|this|that|any better) for|can you do (\$?\d+|two|three|one|fifteen|twenty|a lower|better|less|half)|any (wiggle|flexibility|room)|best price|lower the price|come down (on|to)|knock .{0,12} off|do better on (the )?price|what('s| is) the (best|lowest) (you|price))\b/i,
  },
  {
    type: "objection_authority",
    pattern:
      /\b(run (it|this|that) by|talk (it |this |that )?(over )?(with|to)|check with|discuss (it |this |that )?with|ask|loop in|get .{0,20} on board|sign-?off from)\s+(my|the|our)\s+(wife|husband|spouse|partner|business partner|co-?founder|boss|cfo|board|team)\b|\b(my|our)\s+(wife|husband|spouse|partner|business partner|co-?founder|boss|cfo|board|team)\b.{0,40}\b(decides?|decision|signs? ?off|sign-?off|approves?|has to|needs to|would need|wants to|okay with|on board|bring (him|her|them) in)|\b(goes?|has to go|needs? to go|will go|would go|must go|needs?|need to get|requires?|run (it|this|that) (by|through)|approved by) (through |to |by )?(our |the |an? |my |its )?(\w+ )?(procurement|legal|finance|sign-?off|approval|board|committee|partners)\b|\b(procurement|legal|finance|the board|the committee) (has to|needs to|will have to|would need to|have to|need to) (approve|sign|review|see|okay)\b/i,
  },
  {
    type: "objection_timing",
    pattern:
      /\b(not (the )?right (time|now)|busy season|next quarter|after (the )?(holidays|summer|new year)|in a (few|couple) (of )?(months|weeks)|circle back|revisit|timing isn'?t|too busy right now|q[1-4]|(give|let) (it|me|us|this) (a |another )?(few|couple)( of)? (weeks|days|months)|(a few|a couple of) (more )?weeks|see how (the|this|things|it) (season|month|quarter|year|summer|winter|spring|fall) (goes|go|plays out|shakes out|turns out)|see how (things|it) (go|goes|shake out|play out)|(hold|wait) (off|a bit|a while|until|till)|check back|down the (road|line)|push (it|this) (back|out|to)|later (this|in the) (year|quarter|month))\b/i,
  },
  {
    type: "smokescreen",
    pattern:
      /\b(think (about|on|over) it|sleep on it|(send|email|shoot|forward) (me |us |it |that )?(over )?(some |more |a |the |your )?(info|information|details|proposal|deck|pricing|something)|get back to you|let me (mull|chew|digest)|need (some|a little) time)\b/i,
  },
  {
    type: "objection_trust",
    pattern:
      /\b(burned|got burnt|last (agency|company|guy|vendor|outfit|firm)|(previous|prior|other|first) (agency|company|vendor|outfit|firm)|didn'?t (work|deliver)|delivered (nothing|zero|basically nothing)|nothing to show|count .{0,24} on one hand|overpromis|under-?deliver|promised .* and|wasted|scam|skeptical|guarded|hard to trust|(charged|took|paid|spent) .{0,40}\b(grand|thousand|k)\b.{0,80}\b(nothing|one hand|show for|zero|barely)\b)/i,
  },
  {
    type: "objection_proof",
    // "case stud" alone would need a word boundary right after "stud" and never match the
    // words it is there for.
    pattern:
      /\b(case stud(?:y|ies)|references?|proof|results you'?ve|who else have you|examples? of)\b/i,
  },
  {
    type: "objection_fear",
    // "risky" and "guaranteed" are named with their endings: the closing word boundary never
    // falls inside a word.
    pattern:
      /\b(what if (it|this) doesn'?t|risk(?:y|s)?|guarantee(?:d|s)?|afraid|scared|worried (it|this|that)|put (it|that) in writing|in writing that|or I don'?t pay|money.?back|refund|if (it|this) doesn'?t (work|deliver|pan out))\b/i,
  },
  {
    type: "objection_need",
    pattern:
      /\b(we'?re (fine|good|okay)|not a priority|don'?t really need|handle it (in-?house|ourselves|myself)|doing (fine|okay) without|do (it|this|that) (myself|ourselves|in-?house)|run (it|them|the ads|this) (myself|ourselves|in-?house)|figure it out (myself|ourselves)|watch (some )?youtube|learn it myself|try (it )?(myself|on my own) first)\b/i,
  },
  {
    type: "objection_fit",
    pattern:
      /\b(we (need|want|require) (something|a) (different|custom)|you don'?t (do|offer|have)|doesn'?t (fit|apply to) us|our (industry|business) is different)\b/i,
  },
  {
    type: "price_question",
    pattern:
      /\b(how much|what('s| is| does) (it|this|that) (cost|run)|what are (your|the) (prices?|rates?|fees?)|pricing|ballpark|what would (this|it) (cost|run))\b/i,
  },
];

/** A buying signal phrased as a hypothetical is only a question. */
export const hypotheticalCue =
  /\b(if (we|i) (did|were to|decided|went|moved)|hypothetically|say (we|i)|suppose|let'?s say|were (we|i) to|in theory|assuming (we|i))\b/i;

/** The lexicon's signal type of a text ("question" for a hypothetical buying signal), or null. */
export function classifySignal(text: string): SignalType | null {
  const entry = signalLexicon.find(({ pattern }) => pattern.test(text));
  if (!entry) return null;
  if (entry.type === "buying_signal" && hypotheticalCue.test(text)) return "question";
  return entry.type;
}

/** The utterances after the rep's last one, in transcript order. */
export function prospectRun(transcript: readonly Utterance[]): Utterance[] {
  let start = transcript.length;
  while (start > 0 && transcript[start - 1]?.speaker !== "me") start -= 1;
  return transcript.slice(start);
}

export function lastRepLine(transcript: readonly Utterance[]): Utterance | null {
  return transcript.findLast((u) => u.speaker === "me") ?? null;
}

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

export interface GateVerdict {
  ok: boolean;
  reason: GateReason;
}

/** Whether the prospect's latest turn deserves a suggestion; the first rule that applies wins. */
export function turnGate(transcript: readonly Utterance[]): GateVerdict {
  if (transcript.length === 0) return { ok: true, reason: "opening" };
  const run = prospectRun(transcript);
  if (run.length === 0) return { ok: false, reason: "rep_spoke_last" };
  const turn = run
    .map((u) => u.text)
    .join(" ")
    .trim();
  if (turn === "") return { ok: false, reason: "empty" };
  if (turn.endsWith("?")) return { ok: true, reason: "question" };
  if (classifySignal(turn) !== null) return { ok: true, reason: "signal_lexicon" };
  const repLine = lastRepLine(transcript);
  if (repLine && repLine.text.trim().endsWith("?") && !murmurPattern.test(turn)) {
    return { ok: true, reason: "answers_rep_question" };
  }
  if (backchannelPattern.test(turn)) return { ok: false, reason: "backchannel" };
  if (wordCount(turn) < 4) return { ok: false, reason: "fragment" };
  return { ok: true, reason: "content" };
}
