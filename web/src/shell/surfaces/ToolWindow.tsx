// The tool window page: the controls of one canvas tool in a small surface over the viewport.
// It follows the shared tool state, fits the surface to its content, and closes itself once its
// tool is switched off, whichever view switched it.

import { computed } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../../translations';
import { hubValue } from '../../platform/hub_keys';
import { CloseIcon } from '../icons';
import { hasBridge, invoke } from '../../platform/ipc';
import { sharedState } from '../../platform/shared_state';
import { isTextEntry } from '../../platform/shortcuts';
import { createFitSender } from './fit_sender';
import { ToolControls } from '../tools/ToolControls';
import { measuring } from '../tools/tool_state';

export const TOOL_NAMES = ['section', 'clip', 'markup', 'grids', 'points', 'sun', 'walk'] as const;
export type ToolName = (typeof TOOL_NAMES)[number];

const TITLE_KEY: Record<ToolName, string> = {
  grids: 'canvas.gridsHead',
  markup: 'markup.title',
  points: 'points.title',
  sun: 'canvas.sunSkyHead',
  section: 'canvas.tipSection',
  clip: 'canvas.clipBox',
  walk: 'canvas.walkTitle',
};

export function isToolName(v: string | null): v is ToolName {
  return v !== null && (TOOL_NAMES as readonly string[]).includes(v);
}

const asRecord = (v: unknown): Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

interface ToolFacts {
  sectionOn: boolean;
  clipOn: boolean;
  markupOn: boolean;
  /** The top bar's measuring is on. */
  measuring: boolean;
  measureMode: boolean;
  textEdit: Record<string, unknown> | null;
  windowOpen: Record<string, unknown>;
}

/** The shared state a tool window reads, as plain facts. Reactive. */
function toolFacts(): ToolFacts {
  const tools = asRecord(hubValue<unknown>('native.tools').value);
  const markup = asRecord(hubValue<unknown>('markup').value);
  const textEdit = markup.textEdit;
  return {
    sectionOn: tools.sectionEnabled === true,
    clipOn: tools.clipEnabled === true,
    markupOn: markup.enabled === true,
    measuring: measuring(),
    measureMode: hubValue<unknown>('native.navMode').value === 'measure',
    textEdit: typeof textEdit === 'object' && textEdit !== null ? asRecord(textEdit) : null,
    windowOpen: asRecord(hubValue<unknown>('native.toolWindows').value),
  };
}

/** Whether the tool this window shows is still in use. */
function toolIsOn(tool: ToolName, f: ToolFacts): boolean {
  switch (tool) {
    case 'section':
      return f.sectionOn;
    case 'clip':
      return f.clipOn;
    case 'markup':
      return f.markupOn || f.measuring;
    default:
      return true;
  }
}

function title(tool: ToolName, f: ToolFacts): string {
  if (tool === 'markup' && f.measuring)
    return t('menu.measure') + (f.markupOn ? ' / ' + t('markup.title') : '');
  return t(TITLE_KEY[tool]);
}

function close(tool: string): void {
  invoke('native_tool_window_close', { tool }).catch((err: unknown) =>
    console.warn('[tool-window] close failed:', err),
  );
}

/**
 * The user closing the window (its × or Escape) only closes it: the tool goes on working behind
 * it, and its button in the tools strip stays lit to say so. Switching the tool off is the
 * header switch's job, or the tools strip's.
 */
function dismiss(tool: string): void {
  close(tool);
}

/** The content's height plus the container's vertical padding and borders, rounded up. */
export function fittedHeight(container: HTMLElement, content: HTMLElement): number {
  const cs = getComputedStyle(container);
  const px = (v: string): number => {
    const n = parseFloat(v);
    return Number.isFinite(n) ? n : 0;
  };
  return Math.ceil(
    content.getBoundingClientRect().height +
      px(cs.paddingTop) +
      px(cs.paddingBottom) +
      px(cs.borderTopWidth) +
      px(cs.borderBottomWidth),
  );
}

function useFitHeight(
  tool: ToolName,
  container: { current: HTMLElement | null },
  content: { current: HTMLElement | null },
): void {
  useEffect(() => {
    if (!hasBridge()) return;
    const sender = createFitSender(
      (height) => invoke('native_tool_window_fit', { tool, height }),
      (err: unknown) => console.warn('[tool-window] fit failed:', err),
    );
    let observer: ResizeObserver | null = null;
    const fit = (): void => {
      if (!container.current || !content.current) return;
      sender.offer(fittedHeight(container.current, content.current));
    };
    // The web view gets its real width only once it is shown: a height measured before that
    // is measured again when the view is resized or becomes visible.
    window.addEventListener('resize', fit);
    document.addEventListener('visibilitychange', fit);
    const stop = sharedState.whenReady(() => {
      fit();
      if (typeof ResizeObserver === 'undefined' || !content.current) return;
      observer = new ResizeObserver(fit);
      observer.observe(content.current);
    });
    return () => {
      stop();
      observer?.disconnect();
      window.removeEventListener('resize', fit);
      document.removeEventListener('visibilitychange', fit);
    };
  }, [tool]);
}

function useSelfClose(tool: ToolName): void {
  useEffect(() => {
    if (!hasBridge()) return;
    // Closing is asked once each time the window is open with its tool off; the native side's
    // "closed" for this tool ends that, and a later reopen while still off closes it again.
    const shouldClose = computed(() => {
      if (!sharedState.ready.value) return false;
      const f = toolFacts();
      return !toolIsOn(tool, f) && f.windowOpen[tool] !== false;
    });
    return shouldClose.subscribe((yes) => {
      if (yes) close(tool);
    });
  }, [tool]);
}

function useMarkupTextFocus(tool: ToolName, root: { current: HTMLElement | null }): void {
  useEffect(() => {
    if (tool !== 'markup' || !hasBridge()) return;
    const editKey = computed(() => {
      const edit = toolFacts().textEdit;
      return edit === null ? null : JSON.stringify([edit.itemId ?? null, edit.anchor ?? null]);
    });
    return editKey.subscribe((key) => {
      if (key === null) return;
      invoke('native_tool_window_open', { tool: 'markup' }).then(
        () => root.current?.querySelector('textarea')?.focus(),
        (err: unknown) => console.warn('[tool-window] markup window not opened:', err),
      );
    });
  }, [tool]);
}

function useToolKeys(tool: ToolName): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent): void => {
      if (e.defaultPrevented) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        if (hasBridge()) dismiss(tool);
        return;
      }
      if (e.key !== 'Enter' || e.repeat || tool !== 'markup' || isTextEntry(e.target)) return;
      const f = toolFacts();
      if (!f.measuring || !f.measureMode || f.textEdit !== null) return;
      e.preventDefault();
      invoke('native_spike_tool', { action: 'finish_measure' }).catch((err: unknown) =>
        console.warn('[native-layout] tool command failed', err),
      );
    };
    // On the window, not the document: a key sent to the window itself (as the program's own
    // checks and some input methods do) never passes through the document.
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [tool]);
}

function ToolSwitch(props: { tool: 'section' | 'clip'; label: string }) {
  const member = props.tool === 'section' ? 'sectionEnabled' : 'clipEnabled';
  const key = hubValue<unknown>('native.tools');
  const on = asRecord(key.value)[member] === true;
  return (
    <button
      type="button"
      class="tool-switch"
      role="switch"
      aria-checked={on}
      aria-label={props.label}
      data-tool-switch={props.tool}
      onClick={() => {
        key.value = { ...asRecord(key.value), [member]: !on };
      }}
    >
      <span class="tool-switch-knob" />
    </button>
  );
}

/** The page's own background fills the whole web view, whatever its content's height. */
function usePanelBackground(): void {
  useEffect(() => {
    const docEl = document.documentElement;
    docEl.classList.add('tool-window-page');
    return () => docEl.classList.remove('tool-window-page');
  }, []);
}

function KnownToolWindow(props: { tool: ToolName }) {
  const { tool } = props;
  usePanelBackground();
  const container = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  useFitHeight(tool, container, content);
  useSelfClose(tool);
  useMarkupTextFocus(tool, container);
  useToolKeys(tool);

  const heading = title(tool, toolFacts());
  const closeLabel = t('about.close');
  return (
    <div class="tool-window" data-tool={tool} data-native-tool={tool} ref={container}>
      <div class="tool-window-content" ref={content}>
        <header class="tool-window-header">
          <h1 class="surface-title">{heading}</h1>
          {tool === 'section' || tool === 'clip' ? (
            <ToolSwitch tool={tool} label={heading} />
          ) : null}
          <button
            type="button"
            class="icon-button"
            data-tool-close
            data-surface-close
            aria-label={closeLabel}
            title={closeLabel}
            onClick={() => dismiss(tool)}
          >
            <CloseIcon />
          </button>
        </header>
        <main class="tool-window-body">
          <ToolControls tool={tool} />
        </main>
      </div>
    </div>
  );
}

/** The tool role's view; a tool name outside the seven shows only what the page is. */
export function ToolWindow(props: { tool: string | null }) {
  if (isToolName(props.tool)) return <KnownToolWindow tool={props.tool} />;
  return (
    <div class="tool-window" data-tool={props.tool ?? ''}>
      <h1 class="surface-title">{t('canvas.toolWindow')}</h1>
    </div>
  );
}
