// Keeps an error thrown while a window renders from blanking the whole window: the window hears of
// the error (to log it) and a short message with a way back takes the window's place.
import { Component, type ReactNode } from "react";

interface ErrorBoundaryProps {
  onError: (error: unknown) => void;
  /** Shown in place of the children; `back` shows them anew, from their first state. */
  fallback: (back: () => void) => ReactNode;
  children: ReactNode;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    this.props.onError(error);
  }

  back = () => this.setState({ failed: false });

  render() {
    return this.state.failed ? this.props.fallback(this.back) : this.props.children;
  }
}

/** The message in a failed window's place, with its way back. */
export function WindowError({ backLabel, onBack, large }: { backLabel: string; onBack: () => void; large: boolean }) {
  return (
    <div role="alert" className="flex flex-col gap-3">
      <p className={large ? "font-serif text-[26px] leading-tight tracking-tight text-ink" : "text-[15px] text-ink"}>
        Something went wrong.
      </p>
      <p className="text-[13px] leading-snug text-muted">This screen ran into a problem and stopped. It is noted in the log.</p>
      <button type="button" className={large ? "btn btn-primary w-full" : "btn btn-small self-start"} onClick={onBack}>
        {backLabel}
      </button>
    </div>
  );
}
