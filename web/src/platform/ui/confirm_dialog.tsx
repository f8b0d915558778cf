// A question with two answers, asked from a page. A page with room shows its own modal dialog;
// the strips of the native layout are too low for one (the top bar is 48 px high, and WebKit's
// script dialogs are drawn inside the web view as well), so there the question goes through
// `window.confirm`, with the confirming answer named in the text because its buttons cannot be.

import { render, type ComponentChildren } from 'preact';
import { useId, useLayoutEffect, useRef } from 'preact/hooks';

export interface ConfirmRequest {
  title: string;
  body: string;
  /** The answer that resolves true ("Stop loading"). */
  confirmLabel: string;
  /** The answer that resolves false ("Keep waiting"); also Escape. */
  cancelLabel: string;
}

/** The page height below which the in-page dialog cannot show whole. */
export const IN_PAGE_MIN_HEIGHT = 220;

/** Data attributes of the dialog and its two buttons, for the pages that need to find them. */
export interface ConfirmMarks {
  dialog?: Record<string, string>;
  confirm?: Record<string, string>;
  cancel?: Record<string, string>;
}

export interface ConfirmDialogProps extends ConfirmRequest {
  onAnswer: (confirmed: boolean) => void;
  /**
   * The button that has the focus at first: the cancelling one unless the question follows a
   * deliberate request of the user's (the Delete key), where Enter should confirm it.
   */
  focus?: 'cancel' | 'confirm';
  /** Shown between the title and the body (a count, say). */
  children?: ComponentChildren;
  marks?: ConfirmMarks;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  // Before paint, so the first key already reaches the dialog.
  useLayoutEffect(() => {
    (props.focus === 'confirm' ? confirmRef : cancelRef).current?.focus();
    const onKey = (e: KeyboardEvent): void => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      props.onAnswer(false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div class="confirm-backdrop">
      <div
        class="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        {...props.marks?.dialog}
      >
        <h2 id={titleId} class="confirm-title">
          {props.title}
        </h2>
        {props.children}
        <p class="confirm-body">{props.body}</p>
        <div class="confirm-actions">
          <button
            type="button"
            ref={cancelRef}
            onClick={() => props.onAnswer(false)}
            {...props.marks?.cancel}
          >
            {props.cancelLabel}
          </button>
          <button
            type="button"
            class="confirm-danger"
            ref={confirmRef}
            onClick={() => props.onAnswer(true)}
            {...props.marks?.confirm}
          >
            {props.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Shows the in-page dialog over the page; resolves with the answer and removes it. */
export function inPageConfirm(request: ConfirmRequest): Promise<boolean> {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const answer = (confirmed: boolean): void => {
      render(null, host);
      host.remove();
      resolve(confirmed);
    };
    render(<ConfirmDialog {...request} onAnswer={answer} />, host);
  });
}

/** Asks through the browser's own dialog: OK confirms. */
export function windowConfirm(request: ConfirmRequest): Promise<boolean> {
  return Promise.resolve(
    window.confirm(`${request.title}\n\n${request.body}\n\n${request.confirmLabel}?`),
  );
}

type Asker = (request: ConfirmRequest) => Promise<boolean>;

function byRoom(request: ConfirmRequest): Promise<boolean> {
  return window.innerHeight >= IN_PAGE_MIN_HEIGHT ? inPageConfirm(request) : windowConfirm(request);
}

let asker: Asker = byRoom;

/** Asks the question the way this page can show it. */
export function confirmDialog(request: ConfirmRequest): Promise<boolean> {
  return asker(request);
}

/** Replaces how questions are asked (tests); returns the function that puts the default back. */
export function setConfirmDialog(next: Asker): () => void {
  asker = next;
  return () => {
    asker = byRoom;
  };
}
