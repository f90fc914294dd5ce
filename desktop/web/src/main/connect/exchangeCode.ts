// Signing in with a one-time code, typed or brought by a sign-in link.
import { serviceClient } from "../../service/client";
import { setToken } from "../../shell/token";
import { deviceLabel } from "./code";

/**
 * How a sign-in ended: "refused" for any failure of the exchange (a reply without a token
 * included), which changes nothing; "not-kept" when the secrets store refused the token, which is
 * then dropped again.
 */
export type SignIn = "signed-in" | "refused" | "not-kept";

/** Exchanges a code for the bearer token and keeps it. */
export async function exchangeCode(code: string): Promise<SignIn> {
  const reply = await serviceClient.exchange(code, deviceLabel()).catch(() => null);
  if (!reply?.token) return "refused";
  return (await setToken(reply.token, reply.email)) ? "signed-in" : "not-kept";
}
