// The frame of a child surface embedded in the native window: a header with the title and a close
// button, the role's view below. The frame asks the native side for the height it needs (the
// heights per surface are in roles.ts).

import { useEffect } from 'preact/hooks';
import { exportBusy } from '../../panels/export/state';
import { ExportWindow } from '../../panels/export/ExportWindow';
import { TablesWindow } from '../../panels/tables/TablesWindow';
import { t } from '../../translations';
import { CloseIcon } from '../icons';
import { hasBridge, invoke } from '../../platform/ipc';
import { SettingsPanel } from '../../panels/settings/SettingsPanel';
import { SURFACE_HEIGHT, SURFACE_TITLE_KEY, type SurfaceRole } from '../roles';
import { closeSurface } from './close';
import { DeleteConfirm } from './DeleteConfirm';

function Body(props: { surface: SurfaceRole }) {
  switch (props.surface) {
    case 'tables':
      return <TablesWindow />;
    case 'export':
      return <ExportWindow />;
    case 'edit-confirm':
      return <DeleteConfirm framed embedded />;
    case 'settings':
      return <SettingsPanel />;
  }
}

export function SurfaceFrame(props: { surface: SurfaceRole; embedded: boolean }) {
  const { surface, embedded } = props;
  const busy = surface === 'export' && exportBusy.value;

  useEffect(() => {
    if (!hasBridge()) return;
    invoke('native_surface_fit', { height: SURFACE_HEIGHT[surface] }).catch((err: unknown) =>
      console.warn('[surface] fit failed:', err),
    );
  }, [surface]);

  useEffect(() => {
    // The deletion confirmation decides about its own keys.
    if (surface === 'edit-confirm') return;
    const onKey = (e: KeyboardEvent): void => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (surface === 'export' && exportBusy.value) return;
      void closeSurface(embedded);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [surface, embedded]);

  const close = t('about.close');
  return (
    <section class="surface-frame" data-native-surface={surface}>
      <header class="surface-header">
        <h1 class="surface-title">{t(SURFACE_TITLE_KEY[surface])}</h1>
        <button
          type="button"
          class="icon-button"
          data-surface-close
          aria-label={close}
          title={close}
          disabled={busy}
          onClick={() => void closeSurface(embedded)}
        >
          <CloseIcon />
        </button>
      </header>
      <div class="surface-body">
        <Body surface={surface} />
      </div>
    </section>
  );
}
