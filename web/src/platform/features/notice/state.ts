// The page's latest notice: a short text the status line shows. In the desktop the notice also
// goes to the shared hub, whose status strip shows it in every window.

import { signal } from '@preact/signals';
import { hasBridge, invoke } from '../../ipc';

export const notice = signal<string | null>(null);

export function postNotice(text: string): void {
  notice.value = text;
  if (hasBridge()) {
    invoke('notice_post', { text }).catch((err: unknown) =>
      console.warn('[notice] post failed:', err),
    );
  }
}
