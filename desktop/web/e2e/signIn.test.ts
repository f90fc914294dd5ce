// Signing in: by typed code, by sign-in link, the account check's 401 and signing out.
import type { Locator } from "playwright-core";
import { describe, expect, it } from "vitest";
import { email, windowFixture, type TestWindow } from "./windowFixture";

const fixture = windowFixture();
/** Whether `text` inside `element` shows whole: off no edge of the window, cut by no ancestor that clips. */
function showsWhole(element: Locator, text: string): Promise<boolean> {
  return element.evaluate((root, text) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = (node as Text).data.indexOf(text);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + text.length);
      const shown = range.getBoundingClientRect();
      let left = 0;
      let right = document.documentElement.clientWidth;
      for (let e = node.parentElement; e; e = e.parentElement) {
        if (getComputedStyle(e).overflowX === "visible") continue;
        const box = e.getBoundingClientRect();
        left = Math.max(left, box.left);
        right = Math.min(right, box.right);
      }
      return shown.left >= left - 0.5 && shown.right <= right + 0.5;
    }
    return false;
  }, text);
}

const exchanges = () => fixture.service().requests.filter((r) => r.path === "/api/quorn/desktop/exchange");

describe("the sign-in screen", () => {
  it("opens the service's sign-in page in the browser", async () => {
    const window = await fixture.open();
    expect(await window.screen()).toBe("connect");
    await window.screenshot("main-connect");
    await window.page.getByRole("button", { name: "Sign in in your browser" }).click();
    await expect.poll(() => window.argsOf("opener.open_url")).toEqual([
      { url: `${fixture.service().origin}/quornvale/desktop` },
    ]);
    expect(await window.screen()).toBe("connect");
  });

  it("refuses a malformed code without a request, shows a refused one, and signs in with a good one", async () => {
    const service = fixture.service();
    service.codes.set("AB3DE-9XK2Q", email);
    const window = await fixture.open();
    const field = window.page.getByLabel("Code");
    const connect = window.page.getByRole("button", { name: "Connect with code" });

    await field.fill("ab3de-9xk2");
    await connect.click();
    await window.page.getByText("That doesn't look like a code. It's 10 letters and numbers.").waitFor();
    expect(exchanges()).toEqual([]);

    await field.fill("zz3de-9xk2q");
    await connect.click();
    await window.page.getByText("That code didn't work. Get a fresh one from the website.").waitFor();
    expect(await field.inputValue()).toBe("ZZ3DE-9XK2Q");
    await window.screenshot("main-connect-refused");

    // Pressing Return does not submit.
    await field.fill(" ab3de-9xk2q ");
    await field.press("Enter");
    expect(exchanges()).toHaveLength(1);
    expect(await field.inputValue()).toBe(" AB3DE-9XK2Q ");
    await connect.click();
    await expect.poll(() => window.screen()).toBe("setup");
    expect(exchanges().map((r) => r.body)).toEqual([
      { code: "ZZ3DE-9XK2Q", label: "Desktop app" },
      { code: "AB3DE-9XK2Q", label: "Desktop app" },
    ]);
    expect(window.argsOf("secret_set")).toEqual([{ key: "session", value: expect.stringMatching(/^token-/) }]);
    expect(await window.page.evaluate(() => localStorage.getItem("quornvale.email"))).toBe(email);
    await window.page.getByRole("button", { name: `${email} · sign out` }).waitFor();
  });

  it("signs in from a sign-in link, even on the pre-call screen, and ignores links without a code", async () => {
    const service = fixture.service();
    service.codes.set("LINK1-CODE1", email);
    service.codes.set("LINK2-CODE2", email);
    const window = await fixture.open({ platform: "MacIntel" });
    await expect.poll(() => window.listening("connect-url")).toBe(true);

    for (const link of ["quornvale://auth?state=1", "quornvale://auth?code=", "not a link", 42]) {
      await window.fire("connect-url", link);
    }
    await window.fire("connect-url", "quornvale://auth?code=NOPE0-NOPE0");
    await window.fire("connect-url", "quornvale://auth?code=link1-code1");
    await expect.poll(() => window.screen()).toBe("setup");
    expect(exchanges().map((r) => r.body)).toEqual([
      { code: "NOPE0-NOPE0", label: "Mac app" },
      { code: "link1-code1", label: "Mac app" },
    ]);

    await window.page.getByRole("button", { name: "Continue anyway" }).click();
    await window.page.getByText("Who are you about to talk to?").waitFor();
    await window.fire("connect-url", "quornvale://auth/done?code=LINK2-CODE2");
    await expect.poll(() => window.screen()).toBe("setup");
  });
});

describe("a sign-in that the keyring refuses", () => {
  const ways = [
    {
      way: "a typed code",
      signIn: async (window: TestWindow) => {
        await window.page.getByLabel("Code").fill("ab3de-9xk2q");
        await window.page.getByRole("button", { name: "Connect with code" }).click();
      },
    },
    {
      way: "a sign-in link",
      signIn: async (window: TestWindow) => {
        await expect.poll(() => window.listening("connect-url")).toBe(true);
        await window.fire("connect-url", "quornvale://auth?code=AB3DE-9XK2Q");
      },
    },
  ];
  it.each(ways)("says so after $way, and nothing goes on as signed in", async ({ way, signIn }) => {
    fixture.service().codes.set("AB3DE-9XK2Q", email);
    const window = await fixture.open({
      commands: {
        secret_set: () => {
          throw "Cannot create an item in a locked collection";
        },
      },
    });
    await signIn(window);
    await window.page.getByText("Your sign-in couldn't be kept: this computer's keyring refused it.").waitFor();
    if (way === "a sign-in link") await window.screenshot("main-connect-not-kept");
    expect(await window.screen()).toBe("connect");
    expect(window.argsOf("secret_set")).toEqual([{ key: "session", value: expect.stringMatching(/^token-/) }]);
    expect(fixture.service().requests.filter((r) => r.path === "/api/quorn/me")).toEqual([]);
    expect(await window.page.evaluate(() => localStorage.getItem("quornvale.email"))).toBeNull();
  });
});

describe("the account", () => {
  it("a stored token the service no longer knows leads back to sign-in and is forgotten", async () => {
    const window = await fixture.open({ token: "token-stale", storage: { "quornvale.email": email } });
    await expect.poll(() => window.screen()).toBe("connect");
    expect(window.argsOf("secret_delete")).toEqual([{ key: "session" }]);
    expect(await window.page.evaluate(() => localStorage.getItem("quornvale.email"))).toBeNull();
    const checks = fixture.service().requests.filter((r) => r.path === "/api/quorn/me");
    expect(checks.map((r) => r.authorization)).toEqual(["Bearer token-stale"]);
  });

  it("signing out tells the service with the token, forgets it and takes the address off the header", async () => {
    const token = fixture.service().signIn(email);
    const window = await fixture.open({ token });
    expect(await window.screen()).toBe("setup");
    const signOut = window.page.getByRole("button", { name: `${email} · sign out` });
    await signOut.click();
    await expect.poll(() => window.screen()).toBe("connect");
    await expect
      .poll(() => fixture.service().requests.filter((r) => r.path === "/api/quorn/desktop/logout"))
      .toEqual([expect.objectContaining({ authorization: `Bearer ${token}` })]);
    expect(window.argsOf("secret_delete")).toEqual([{ key: "session" }]);
    expect(await signOut.isVisible()).toBe(false);
  });

  it("the header shows the account of the sign-in in use, after every sign-in on any screen", async () => {
    const service = fixture.service();
    const other = "grace@example.com";
    service.codes.set("GRACE-CODE1", other);
    service.codes.set("ADAAA-CODE2", email);
    const window = await fixture.open({ token: service.signIn(email) });
    const header = window.page.locator("header button");
    await expect.poll(() => header.textContent()).toBe(`${email} · sign out`);
    // Each sign-in lands on the audio test, the screen it started on.
    await window.fire("connect-url", "quornvale://connect?code=GRACE-CODE1");
    await expect.poll(() => header.textContent()).toBe(`${other} · sign out`);
    expect(await window.screen()).toBe("setup");
    await window.page.getByRole("button", { name: "Continue anyway" }).click();
    await expect.poll(() => window.screen()).toBe("precall");
    await window.fire("connect-url", "quornvale://connect?code=ADAAA-CODE2");
    await expect.poll(() => header.textContent()).toBe(`${email} · sign out`);
    const checks = service.requests.filter((r) => r.path === "/api/quorn/me").map((r) => r.authorization);
    expect(checks.at(-1)).toBe(`Bearer ${String(window.argsOf("secret_set").at(-1)?.value)}`);
  });

  it("the header shortens a long address, never its sign-out", async () => {
    // 17 characters, whole at the window's first width; the longest address there is, 254, also at
    // the window's narrowest.
    const longest = `${"a".repeat(64)}@${"b".repeat(63)}.${"c".repeat(63)}.${"d".repeat(57)}.com`;
    expect(longest).toHaveLength(254);
    const cases = [
      { address: "ada@lovelace.tech", width: 440, whole: true },
      { address: longest, width: 440, whole: false },
      { address: longest, width: 400, whole: false },
    ];
    for (const { address, width, whole } of cases) {
      const window = await fixture.open({ token: fixture.service().signIn(address) });
      await window.page.setViewportSize({ width, height: 700 });
      const signOut = window.page.getByRole("button", { name: `${address} · sign out` });
      await signOut.waitFor();
      const named = `${address.length} characters at ${width}`;
      expect(await showsWhole(signOut, "· sign out"), named).toBe(true);
      expect(await showsWhole(signOut, address), named).toBe(whole);
      await window.screenshot(`main-header-${address.length}-${width}`);
      await signOut.click();
      await expect.poll(() => window.screen()).toBe("connect");
    }
  });

  it("a failed check other than 401 keeps the pre-call screen waiting for the account", async () => {
    const service = fixture.service();
    service.answer("GET /api/quorn/me", { status: 500, body: "<html>oops</html>" });
    const window = await fixture.open({ token: service.signIn(email) });
    await window.page.getByRole("button", { name: "Continue anyway" }).click();
    await window.page.getByText("Checking your account…").waitFor();
    await window.screenshot("main-precall-checking");
    expect(await window.screen()).toBe("precall");
  });
});
