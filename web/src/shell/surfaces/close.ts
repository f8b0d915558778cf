import { postNotice } from '../../platform/features/notice/state';
import { closeCurrentWindow, errorText, invoke } from '../../platform/ipc';

/** Closes the page's surface: the native child view when embedded, else its own window. */
export function closeSurface(embedded: boolean): Promise<void> {
  const closing = embedded ? invoke('native_surface_close') : closeCurrentWindow();
  return closing.then(
    () => undefined,
    (err: unknown) => postNotice(errorText(err)),
  );
}
