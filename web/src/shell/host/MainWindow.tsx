// The main window's frame: title bar, the viewer area and the status line. The viewer area holds
// the canvas with the tools' overlays and tool bar, the loader, the stall prompt and the
// open-error notice over it, and the empty state until a model is open.

import { trianglesSaved } from '../../data/simplify/state';
import { notice, postNotice } from '../../platform/features/notice/state';
import { errorText, hasBridge, invoke } from '../../platform/ipc';
import { t, tf } from '../../translations';
import { useEffect, useState } from 'preact/hooks';
import type { CanvasTools } from './canvas_tools';
import { tabStorage } from '../../data/gdrive/auth';
import type { DriveFile } from '../../data/gdrive/client';
import { DrivePanel } from '../../panels/gdrive/DrivePanel';
import { driveConfig, driveSignIn, openDriveFiles } from './gdrive_host';
import type { CanvasHost } from './canvas_host';
import { IfcCanvas } from './IfcCanvas';
import { useModelPicker } from './model_picker';
import { StatusBar } from '../bars/StatusBar';
import { EXPORT_FAILED_PREFIX, TopBar } from '../bars/TopBar';
import { pointsTooltip, scanPoints } from '../bars/status_text';
import { installDockHandlers, openDockMarketplace } from './dock_tools';
import { APP_VERSION } from '../../platform/version';
import { currentEditStore } from '../../data/edit/edit_store';
import { IdsMount } from '../../panels/ids/IdsMount';
import { ExportPanel } from '../../panels/export/ExportPanel';
import { exportBusy, exportPrepareRequest } from '../../panels/export/state';
import {
  CorruptNotice,
  MixedFormatNotice,
  LoaderOverlay,
  OpenErrorNotice,
  SimplifyNoticeCard,
  RefusedNotice,
  StallPrompt,
} from './Overlays';
import { PendingSetupCard, SetupSummaryCard } from './FederationCards';
import {
  batchProgress,
  currentFileName,
  loaderVisible,
  memoryMb,
  triangleCount,
} from './loader_state';
import type { Viewer } from './viewer';
import { startBrowserPanels } from './browser_panels';
import { installBrowserFederation } from './browser_federation';
import { REMOVE_FAILED_PREFIX, TreeMount } from '../../panels/tree/TreeMount';
import { PropertiesHost } from '../../panels/properties/PropertiesHost';
import { FilterPanel } from '../../panels/filter/FilterPanel';
import { StructurePanel } from '../../panels/structure/StructurePanel';
import { BcfPanel } from '../../panels/bcf/BcfPanel';
import { browserPanelRequest, browserViewsStore, requestBrowserPanel } from './browser_tools';
import { saveBytes } from '../../platform/saves';
import { BrowserClash } from './BrowserClash';
import { LabelsPanel } from '../../panels/labels/LabelsPanel';
import { ColorizePanel } from '../../panels/colorize/ColorizePanel';
import { BrowserCompare, compareOpenRequests } from './BrowserCompare';
import { AiPanel } from '../../panels/assistant/AiPanel';
import { setSceneMeshSource } from '../../data/quantities/sources';
import { sceneMeshSource } from './scene_meshes';
import { PluginPanel } from '../dock/PluginPanel';
import { MarketplaceDialog } from '../dock/MarketplaceView';
import {
  activePanel,
  applyUrlToolPreset,
  canonicalId,
  closeSide,
  installPluginApi,
  open as openPanel,
  openMarketplace,
  openTool,
  panelsFor,
  PLUGIN_PREFIX,
  toggle as togglePanel,
  type Side,
} from '../dock/registry';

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

type LeftPanel =
  | 'tree'
  | 'filter'
  | 'structure'
  | 'bcf'
  | 'clash'
  | 'labels'
  | 'color'
  | 'compare'
  | 'ai'
  | 'gdrive';
const LEFT_PANELS: readonly { id: LeftPanel; titleKey: string }[] = [
  { id: 'tree', titleKey: 'left.title' },
  { id: 'filter', titleKey: 'filter.title' },
  { id: 'structure', titleKey: 'structure.title' },
  { id: 'bcf', titleKey: 'bcf.title' },
  { id: 'clash', titleKey: 'clash.title' },
  { id: 'labels', titleKey: 'labels.title' },
  { id: 'color', titleKey: 'dock.color' },
  { id: 'compare', titleKey: 'compare.title' },
  { id: 'ai', titleKey: 'ai.title' },
  { id: 'gdrive', titleKey: 'gdrive.title' },
];

/** The saved views of the browser build: this viewer captures and restores them. */
function BrowserSavedViews({ models }: { models: readonly { name: string }[] }) {
  const first = models[0]?.name;
  return (
    <BcfPanel
      store={browserViewsStore()}
      modelCount={models.length}
      save={async (bytes, name) => void (await saveBytes(bytes, name, 'application/zip'))}
      confirm={(q) => window.confirm(q)}
      exportName={first ? first.replace(/\.[^.]*$/, '') : 'views'}
    />
  );
}

/**
 * The page's left side: the model tree, the filters, the saved views, the clash panel, the labels,
 * the colours or the comparison, one at a time by the tabs on top. The filter panel works on the
 * page's models as it does in the desktop's side panel; its results isolate in this viewer, as a
 * saved view's visible elements do.
 */
function LeftSide({
  models,
  tools,
  removeModel,
  openDrive,
}: {
  models: readonly { name: string }[];
  tools: () => CanvasTools | null;
  removeModel: (id: string) => void;
  openDrive: (files: readonly DriveFile[], add: boolean) => void;
}) {
  const [active, setActive] = useState<LeftPanel>('tree');
  const canvas = tools();
  // The registry's open panel of this side: a plugin shows instead of the tabs' panel, and a
  // built-in id it opens (a plugin's or the address's request) selects that tab.
  const docked = activePanel('left');
  const plugin = docked !== null && docked.startsWith(PLUGIN_PREFIX) ? docked : null;
  const plugins = panelsFor('left').filter((p) => p.kind === 'plugin');
  useEffect(() => {
    const panel = LEFT_PANELS.find((p) => p.id === docked);
    if (panel) setActive(panel.id);
  }, [docked]);
  const choose = (id: LeftPanel): void => {
    if (plugin !== null) closeSide('left');
    setActive(id);
  };
  const openRequests = compareOpenRequests.value;
  useEffect(() => {
    if (openRequests > 0) setActive('compare');
  }, [openRequests]);
  // A tool's run or saved view shows in its own tab.
  const asked = browserPanelRequest.value;
  useEffect(() => {
    const panel = LEFT_PANELS.find((p) => p.id === asked?.panel);
    if (panel) setActive(panel.id);
  }, [asked]);
  return (
    <aside class="browser-side browser-side-left" data-browser-panel={active}>
      <div class="browser-side-tabs" role="tablist">
        {LEFT_PANELS.map(({ id, titleKey }) => (
          <button
            key={id}
            type="button"
            role="tab"
            class="browser-side-tab"
            data-browser-tab={id}
            aria-selected={plugin === null && id === active}
            onClick={() => choose(id)}
          >
            {t(titleKey)}
          </button>
        ))}
        {plugins.map((p) => (
          <button
            key={p.id}
            type="button"
            role="tab"
            class="browser-side-tab"
            data-browser-tab={p.id}
            aria-selected={p.id === plugin}
            onClick={() => openPanel(p.id, 'left')}
          >
            {p.tabLabel ?? p.title ?? p.id}
          </button>
        ))}
        <button
          type="button"
          class="browser-side-tab browser-side-add"
          data-dock-add="left"
          title={t('topbar.addPlugin')}
          aria-label={t('topbar.addPlugin')}
          onClick={() => openMarketplace('left')}
        >
          +
        </button>
      </div>
      {plugin !== null ? (
        <PluginPanel id={plugin} />
      ) : active === 'tree' ? (
        <TreeMount
          onRemoveModel={removeModel}
          {...(canvas
            ? {
                annotations: {
                  visible: canvas.annotationsVisible.value,
                  toggle: () => canvas.toggleAnnotations(),
                },
              }
            : {})}
        />
      ) : active === 'filter' ? (
        <FilterPanel />
      ) : active === 'structure' ? (
        <StructurePanel />
      ) : active === 'bcf' ? (
        <BrowserSavedViews models={models} />
      ) : active === 'labels' ? (
        <LabelsPanel />
      ) : active === 'color' ? (
        <ColorizePanel />
      ) : active === 'clash' ? (
        <BrowserClash tools={tools} />
      ) : active === 'compare' ? (
        <BrowserCompare tools={tools} />
      ) : active === 'gdrive' ? (
        <DrivePanel
          config={driveConfig()}
          storage={tabStorage()}
          signIn={() => driveSignIn()}
          open={openDrive}
        />
      ) : (
        <AiPanel />
      )}
    </aside>
  );
}

// The tools this page offers on its right: the properties and the IDS panel. The rest of the
// registry's tools are tabs of the left side here, whatever side the registry gives them.
const RIGHT_PANELS: readonly { id: string; labelKey: string }[] = [
  { id: 'properties', labelKey: 'topbar.panel.properties' },
  { id: 'ids', labelKey: 'topbar.panel.ids' },
];

/** The side this page shows a registry tool on. */
export function pageSideOf(id: string): Side {
  return RIGHT_PANELS.some((p) => p.id === id) ? 'right' : 'left';
}

/**
 * The page's right side: the properties, and the tools the registry has enabled on the right
 * that this page offers (the IDS panel) or that a plugin brought, one at a time by their tabs.
 * The export panel takes the side while the top bar's export is on.
 */
function RightSide({ exporting }: { exporting: boolean }) {
  const docked = activePanel('right');
  const listed = panelsFor('right').filter(
    (p) => p.kind === 'plugin' || RIGHT_PANELS.some((r) => r.id === p.id),
  );
  const active = listed.some((p) => p.id === docked) ? docked! : 'properties';
  const shown = exporting ? 'export' : active;
  return (
    <aside class="browser-side browser-side-right" data-browser-panel={shown}>
      {listed.length > 1 && !exporting ? (
        <div class="browser-side-tabs" role="tablist">
          {listed.map((p) => {
            const own = RIGHT_PANELS.find((r) => r.id === p.id);
            return (
              <button
                key={p.id}
                type="button"
                role="tab"
                class="browser-side-tab"
                data-browser-tab={p.id}
                aria-selected={p.id === active}
                onClick={() => (p.id === 'properties' ? closeSide('right') : openPanel(p.id))}
              >
                {own ? t(own.labelKey) : (p.tabLabel ?? p.title ?? p.id)}
              </button>
            );
          })}
        </div>
      ) : null}
      {exporting ? (
        <ExportPanel />
      ) : active.startsWith(PLUGIN_PREFIX) ? (
        <PluginPanel id={active} />
      ) : active === 'ids' ? (
        <IdsMount />
      ) : (
        <PropertiesHost />
      )}
    </aside>
  );
}

/** The scene's triangles, read again whenever a load reports or the models change; textured
 *  meshes are drawn beside the scene's batches and counted with them. */
function sceneTriangles(host: CanvasHost, loadTriangles: number): number {
  const renderer = host.current;
  const scene = renderer?.getScene();
  return scene ? scene.triangleCount() + (renderer?.texturedTriangles?.() ?? 0) : loadTriangles;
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
  const picker = useModelPicker(root);
  const [sidesShown, setSidesShown] = useState(true);
  const [exporting, setExporting] = useState(false);
  // Without the desktop around it, the page shows the model tree and the properties itself.
  useEffect(() => (desktop ? undefined : startBrowserPanels(root.registry)), [desktop, root]);
  // Their placements and federation setups stay in the page, as downloads and picked files.
  useEffect(() => (desktop ? undefined : installBrowserFederation(root)), [desktop, root]);
  // A tool asked for from outside (the embedding page, the header's add button) goes to the
  // dock on the side this page shows it, which selects the page's tab for it; a tab the dock
  // does not know is asked for directly.
  useEffect(
    () =>
      desktop
        ? undefined
        : installDockHandlers(
            (tool) => {
              if (!openTool(tool, pageSideOf(canonicalId(tool)))) requestBrowserPanel(tool);
              setSidesShown(true);
            },
            () => openMarketplace('left'),
          ),
    [desktop],
  );
  // Base quantities measure what this canvas draws: no desktop is there to hand triangles over.
  useEffect(
    () =>
      desktop
        ? undefined
        : setSceneMeshSource(
            sceneMeshSource(() => tools.peek()?.savedViewParts()?.renderer.getScene() ?? null),
          ),
    [desktop, tools],
  );
  // Plugin panels and the address's tool choice belong to the viewer's own page.
  useEffect(() => {
    if (desktop) return undefined;
    applyUrlToolPreset(window.location.search);
    return installPluginApi();
  }, [desktop]);
  // They take their place when a load starts, so the first frame is framed for the final canvas.
  const panels = !desktop && sidesShown && (models.length > 0 || loaderVisible.value);
  const canvasTools = tools.value;
  const panel = canvasTools?.panel.value ?? null;
  const toolsShown = canvasTools !== null && models.length > 0;
  const edits = currentEditStore();
  const loading = loaderVisible.value;
  const busy = root.busy.value || loading;
  const { fps, state: fpsState } = host.fps.value;
  const startError = host.startError.value;
  const gpu = host.gpuReady.value;
  const points = scanPoints(
    models.map((m) => ({ pointCount: m.scanStats?.pointCount, info: m.scanStats ?? {} })),
  );
  return (
    <div class="app-frame">
      <TopBar
        fileName={root.fileLabel.value}
        version={APP_VERSION}
        hasFile={models.length > 0}
        onOpen={() => void picker.choose(false)}
        onAdd={() => void picker.choose(true)}
        menu={desktop ? undefined : { open: sidesShown, onToggle: () => setSidesShown((v) => !v) }}
        measure={{
          visible: toolsShown,
          active: panel === 'measure',
          onToggle: () => canvasTools?.togglePanel('measure'),
        }}
        markup={{
          visible: toolsShown,
          active: panel === 'markup',
          onToggle: () => canvasTools?.togglePanel('markup'),
        }}
        // Plugin panels are always listed; the page's own tools have their tabs.
        panels={[...panelsFor('left'), ...panelsFor('right')]
          .filter((p) => p.kind === 'plugin')
          .map((p) => ({
            id: p.id,
            label: p.tabLabel ?? p.title ?? p.id,
            open: activePanel('left') === p.id || activePanel('right') === p.id,
          }))}
        onTogglePanel={(id) => togglePanel(id)}
        onAddPlugin={() => openDockMarketplace()}
        undo={{
          native: false,
          hidden: !edits.editingAvailable,
          undoDepth: edits.undoDepth.value,
          redoDepth: edits.redoDepth.value,
          onUndo: () => void edits.undo(),
          onRedo: () => void edits.redo(),
        }}
        onExport={() => {
          // The desktop has its export window; the browser's page shows its own export panel.
          if (desktop) {
            invoke('export_window_open').catch((err: unknown) =>
              postNotice(EXPORT_FAILED_PREFIX + errorText(err)),
            );
            return;
          }
          // Nothing to export yet: the panel would only come up with the next model.
          if (models.length === 0) return;
          if (!exporting) exportPrepareRequest.value += 1;
          setExporting(!exporting);
          setSidesShown(true);
        }}
        exportBusy={exportBusy.value}
      />
      {picker.input}
      <div class="app-body">
        {panels && (
          <LeftSide
            models={models}
            tools={() => tools.peek()}
            // The page holds its models here: the tree's remove takes them out of this viewer.
            removeModel={(id) =>
              void root
                .removeModel(id)
                .catch((err: unknown) => postNotice(REMOVE_FAILED_PREFIX + errorText(err)))
            }
            openDrive={(files, add) => void openDriveFiles(root, files, add)}
          />
        )}
        <main class="viewer-area" data-viewer-area>
          <IfcCanvas host={host} root={root}>
            {views && canvasTools && <views.CanvasOverlays tools={canvasTools} />}
            {views && canvasTools && (
              <views.ExplainFilterEntry tools={canvasTools} registry={root.registry} />
            )}
          </IfcCanvas>
          {empty && <EmptyViewer />}
          {views && canvasTools && !empty && gpu && <views.CanvasToolbar tools={canvasTools} />}
          <LoaderOverlay />
          <StallPrompt root={root} />
          <OpenErrorNotice root={root} />
          <SimplifyNoticeCard />
          <CorruptNotice root={root} />
          <MixedFormatNotice root={root} />
          <RefusedNotice root={root} />
          <PendingSetupCard root={root} />
          <SetupSummaryCard root={root} />
        </main>
        {panels && <RightSide exporting={exporting} />}
        {!desktop && <MarketplaceDialog />}
      </div>
      <StatusBar
        statusText={statusLine(notice.value, loading, currentFileName.value)}
        // Ready means the viewer can take a model: its GPU is up and no load runs.
        ready={gpu && !loading}
        busy={busy}
        loadingQueue={batchProgress.value !== null}
        elements={models.reduce((n, m) => n + m.meshIds.size, 0)}
        triangles={models.length === 0 ? 0 : sceneTriangles(host, triangleCount.value)}
        trianglesSaved={trianglesSaved.value}
        points={points.points}
        pointsTooltip={pointsTooltip(points)}
        fps={fps}
        fpsState={fpsState}
        memoryMb={memoryMb.value}
        renderer={{
          label: 'WebGPU',
          tooltip: startError ?? (gpu ? 'WebGPU' : t('status.rendererOffline')),
          offline: startError !== null || !gpu,
        }}
        detail={
          models.length > 0
            ? { level: root.detail.value, onChange: (level) => void root.setDetail(level) }
            : { onOpen: () => void picker.choose(false) }
        }
        onSettings={() => canvasTools?.togglePanel('settings')}
        version={APP_VERSION}
        // The desktop's controls class belongs to the native layout's strip, not to this window.
        desktop={false}
      />
    </div>
  );
}
