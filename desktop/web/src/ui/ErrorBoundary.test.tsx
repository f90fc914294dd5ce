// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary, WindowError } from "./ErrorBoundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("ErrorBoundary", () => {
  it("shows the message in place of a screen that throws, reports it once, and goes back to a fresh screen", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let broken = true;
    function Screen() {
      if (broken) throw new Error("payload.mic is not readable");
      return <p>First screen</p>;
    }
    const errors: unknown[] = [];
    const host = document.body.appendChild(document.createElement("div"));
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <ErrorBoundary
          onError={(error) => errors.push(error)}
          fallback={(back) => <WindowError large backLabel="Back to the start" onBack={back} />}
        >
          <Screen />
        </ErrorBoundary>,
      ),
    );
    expect(host.querySelector("[role=alert]")?.textContent).toContain("Something went wrong.");
    expect(errors.map((e) => (e as Error).message)).toEqual(["payload.mic is not readable"]);

    broken = false;
    await act(async () => host.querySelector("button")?.click());
    expect(host.textContent).toBe("First screen");
    await act(async () => root.unmount());
  });
});
