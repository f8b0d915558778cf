import { useEffect } from 'preact/hooks';
import { t } from '../../translations';
import { invoke } from '../../platform/ipc';

function closeTop(): void {
  invoke('native_surface_close_top').catch((err: unknown) =>
    console.warn('[surface] close failed:', err),
  );
}

/** A transparent full-window button behind a modal surface: any press closes the top surface. */
export function Backdrop() {
  useEffect(() => {
    // The page itself must let the window show through around the button.
    const docEl = document.documentElement;
    docEl.classList.add('backdrop-page');
    return () => docEl.classList.remove('backdrop-page');
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent): void => {
      if (e.key === 'Escape') closeTop();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <button
      type="button"
      class="surface-backdrop"
      aria-label={t('about.close')}
      onClick={closeTop}
    />
  );
}
