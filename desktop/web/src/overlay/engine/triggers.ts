// When a call-audio final completes the prospect's turn.
import { wordCount } from "../../turn/gate";

/** ".", "?" or "!", then at most one closing quotation mark, then only whitespace. */
const sentenceEnd = /[.?!]["\u201d']?\s*$/;
/** A sentence this long is a turn even before the service marks the end of speech. */
const sentenceTurnWords = 4;

export function endsSentence(text: string): boolean {
  return sentenceEnd.test(text);
}

export function completesTurn(final: { text: string; speech_final: boolean }): boolean {
  return final.speech_final || (endsSentence(final.text) && wordCount(final.text) >= sentenceTurnWords);
}
