/** A failure as the user reads it: an error's message, else its text (the shell fails with texts). */
export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
