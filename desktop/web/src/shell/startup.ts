// What every load of the page does before its view renders: choose the view from the address, send
// its log lines and errors to the shell, and load the sign-in token, waiting for it at most 3 s.
import { shellBridge } from "./bridge";
import { failureText } from "./failureText";
import { currentToken, loadToken } from "./token";

export type View = "main" | "overlay";

const consoleCut = 300;
const tokenWait = 3000;

export function viewOf(search: string): View {
  return new URLSearchParams(search).get("window") === "overlay" ? "overlay" : "main";
}

function describe(value: unknown): string {
  if (value instanceof Error) return `${value.message}\n${value.stack ?? ""}`;
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** The text of a console call: its arguments joined with spaces, cut to 300 characters. */
export function consoleText(args: unknown[]): string {
  return Array.from(args.map(describe).join(" ")).slice(0, consoleCut).join("");
}

function installErrorReporting(view: View, log: (line: string) => void): void {
  window.addEventListener("error", (event) => {
    log(`${view} window: error: ${event.message} (${event.filename}:${event.lineno})`);
  });
  window.addEventListener("unhandledrejection", (event) => {
    log(`${view} window: unhandled rejection: ${failureText(event.reason)}`);
  });
  for (const level of ["error", "warn"] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      original(...args);
      log(`${view} window: console.${level}: ${consoleText(args)}`);
    };
  }
}

/**
 * Starts the page: sets `data-window`, reports errors, loads the token and calls `render` once,
 * when the token is loaded or after 3 s, whichever comes first.
 */
export function startPage(render: (view: View) => void, search = window.location.search): View {
  const view = viewOf(search);
  document.body.dataset.window = view;
  const log = (line: string) => void shellBridge.log(line);
  log(`${view} window: script running`);
  installErrorReporting(view, log);

  let rendered = false;
  const renderOnce = () => {
    if (rendered) return;
    rendered = true;
    log(`${view} window: rendered (token ${currentToken() ? "present" : "missing"})`);
    render(view);
  };
  void loadToken().finally(renderOnce);
  setTimeout(renderOnce, tokenWait);
  return view;
}
