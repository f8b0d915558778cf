// The page's latest notice: a short text the status line shows. In the desktop the notice also
// goes to the shared hub, whose status strip shows it in every window.

import { signal } from '@preact/signals';
import { hasBridge, invoke } from '../../ipc';

/** "error": something the user asked for did not happen; the status strip keeps it until it is
 *  dismissed. "info": a passing word. */
export type NoticeLevel = 'info' | 'error';

export const notice = signal<string | null>(null);

export function postNotice(text: string, level: NoticeLevel = 'info'): void {
  notice.value = text;
  if (hasBridge()) {
    invoke('notice_post', level === 'error' ? { text, level } : { text }).catch((err: unknown) =>
      console.warn('[notice] post failed:', err),
    );
  }
}
