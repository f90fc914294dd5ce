// Signing in with a one-time code, typed or brought by a sign-in link.
import { serviceClient } from "../../service/client";
import { setToken } from "../../shell/token";
import { deviceLabel } from "./code";

/**
 * Exchanges a code for the bearer token and keeps it. Yields false, changing nothing, on any
 * failure, a reply without a token included.
 */
export async function exchangeCode(code: string): Promise<boolean> {
  try {
    const { token, email } = await serviceClient.exchange(code, deviceLabel());
    if (!token) return false;
    setToken(token, email);
    return true;
  } catch {
    return false;
  }
}
