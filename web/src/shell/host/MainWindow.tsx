// The main window's frame: title bar, the viewer area and the status line. The viewer area holds
// the canvas with the tools' overlays and tool bar, the loader, the stall prompt and the
// open-error notice over it, and the empty state until a model is open.

import { notice } from '../../platform/features/notice/state';
import { hasBridge } from '../../platform/ipc';
import { t, tf } from '../../translations';
import { useEffect, useState } from 'preact/hooks';
import type { CanvasTools } from './canvas_tools';
import { IfcCanvas } from './IfcCanvas';
import { OpenButtons } from './OpenButtons';
import { Detail } from '../bars/StatusBar';
import {
  CorruptNotice,
  LoaderOverlay,
  OpenErrorNotice,
  RefusedNotice,
  StallPrompt,
} from './Overlays';
import { PendingSetupCard, SetupSummaryCard } from './FederationCards';
import { currentFileName, loaderVisible } from './loader_state';
import type { Viewer } from './viewer';
import { startBrowserPanels } from './browser_panels';
import { TreeMount } from '../../panels/tree/TreeMount';
import { PropertiesHost } from '../../panels/properties/PropertiesHost';

function LogoMark() {
  return (
    <svg class="logo" width="22" height="22" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M12 2l9 5v10l-9 5-9-5V7z" fill="none" stroke="currentColor" stroke-width="1.8" />
      <path d="M3 7l9 5 9-5M12 12v10" fill="none" stroke="currentColor" stroke-width="1.8" />
    </svg>
  );
}

function EmptyViewer() {
  return (
    <div class="viewer-empty">
      <svg class="viewer-empty-icon" width="56" height="56" viewBox="0 0 24 24" aria-hidden="true">
        <path
          d="M12 2l9 5v10l-9 5-9-5V7z M3 7l9 5 9-5 M12 12v10"
          fill="none"
          stroke="currentColor"
          stroke-width="1"
          stroke-linejoin="round"
        />
      </svg>
      <h2 class="viewer-empty-title">{t('canvas.empty.title')}</h2>
      <p class="viewer-empty-hint">{t('canvas.empty.hint')}</p>
    </div>
  );
}

/** The status line: the running load while the loader shows (never "Ready" then), else the
 *  page's notice, else "Ready". */
export function statusLine(text: string | null, loading: boolean, file: string): string {
  if (loading) return tf('loader.loading', { file });
  return text ?? t('status.ready');
}

type ToolViews = typeof import('./tool_views');

/** The tools' views, loaded once the tools are. */
function useToolViews(tools: CanvasTools | null): ToolViews | null {
  const [views, setViews] = useState<ToolViews | null>(null);
  useEffect(() => {
    if (!tools || views) return;
    let alive = true;
    void import('./tool_views').then((m) => {
      if (alive) setViews(m);
    });
    return () => {
      alive = false;
    };
  }, [tools, views]);
  return views;
}

export function MainWindow({ viewer }: { viewer: Viewer }) {
  const desktop = hasBridge();
  const { host, root, tools } = viewer;
  const views = useToolViews(tools.value);
  const models = root.registry.models.value;
  const empty = models.length === 0 && !loaderVisible.value;
  // Without the desktop around it, the page shows the model tree and the properties itself.
  useEffect(() => (desktop ? undefined : startBrowserPanels(root.registry)), [desktop, root]);
  // They take their place when a load starts, so the first frame is framed for the final canvas.
  const panels = !desktop && (models.length > 0 || loaderVisible.value);
  return (
    <div class="app-frame">
      <header class="app-header">
        <LogoMark />
        <span class="app-title">{t('topbar.appName')}</span>
        <span class="app-subtitle">{root.fileLabel.value || t('topbar.subtitle')}</span>
        <span class="status-spacer" />
        <OpenButtons root={root} />
      </header>
      <div class="app-body">
        {panels && (
          <aside class="browser-side browser-side-left" data-browser-panel="tree">
            <TreeMount />
          </aside>
        )}
        <main class="viewer-area" data-viewer-area>
          <IfcCanvas host={host} root={root}>
            {views && tools.value && <views.CanvasOverlays tools={tools.value} />}
            {views && tools.value && (
              <views.ExplainFilterEntry tools={tools.value} registry={root.registry} />
            )}
          </IfcCanvas>
          {empty && <EmptyViewer />}
          {views && tools.value && !empty && host.gpuReady.value && (
            <views.CanvasToolbar tools={tools.value} />
          )}
          <LoaderOverlay />
          <StallPrompt root={root} />
          <OpenErrorNotice root={root} />
          <CorruptNotice root={root} />
          <RefusedNotice root={root} />
          <PendingSetupCard root={root} />
          <SetupSummaryCard root={root} />
        </main>
        {panels && (
          <aside class="browser-side browser-side-right" data-browser-panel="properties">
            <PropertiesHost />
          </aside>
        )}
      </div>
      <footer class="status-line">
        <span class="status-text" data-status-line>
          {statusLine(notice.value, loaderVisible.value, currentFileName.value)}
        </span>
        <span class="status-spacer" />
        {models.length > 0 && (
          <Detail
            detail={{ level: root.detail.value, onChange: (level) => void root.setDetail(level) }}
            busy={root.busy.value || loaderVisible.value}
          />
        )}
        <span class="status-item">
          {models.length === 0 ? t('status.noModels') : tf('loader.models', { n: models.length })}
        </span>
        <span class="status-item">
          {desktop ? t('status.modeDesktop') : t('status.modeBrowser')}
        </span>
      </footer>
    </div>
  );
}
