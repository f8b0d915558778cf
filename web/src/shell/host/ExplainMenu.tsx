// The canvas menu that explains the filter for the element under the pointer, and the dialog
// with the explanation. Registered with the canvas's tools as their right-click hook.

import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { explainState } from '../../data/filter/explain';
import { ExplainFilterDialog } from '../../panels/filter/ExplainFilterDialog';
import { elementGeometry } from '../../data/sync/element_geometry';
import { t } from '../../translations';
import type { CanvasTools } from './canvas_tools';
import {
  chooseExplain,
  closeExplainMenu,
  contextClick,
  explainMenu,
  placeMenu,
  type ExplainMenuDeps,
} from './explain_menu';
import type { ModelsRegistry } from './models';

export interface ExplainFilterEntryProps {
  tools: CanvasTools;
  registry: ModelsRegistry;
}

export function ExplainFilterEntry({ tools, registry }: ExplainFilterEntryProps) {
  const deps = useMemo<ExplainMenuDeps>(
    () => ({ models: () => registry.models.peek(), host: () => elementGeometry.peek() }),
    [registry],
  );
  useEffect(() => {
    const stop = tools.onContextClick((click) => contextClick(click, deps));
    return () => {
      stop();
      closeExplainMenu();
    };
  }, [tools, deps]);

  const menu = explainMenu.value;
  const box = useRef<HTMLDivElement>(null);
  // Opened near the canvas's right or bottom edge, the menu moves in so that all of it shows.
  useLayoutEffect(() => {
    const el = box.current;
    const parent = el?.parentElement;
    // A canvas not laid out yet has no size to keep the menu in.
    if (!menu || !el || !parent || parent.clientWidth === 0 || parent.clientHeight === 0) return;
    const at = placeMenu(
      menu.x,
      menu.y,
      { w: el.offsetWidth, h: el.offsetHeight },
      { w: parent.clientWidth, h: parent.clientHeight },
    );
    el.style.left = `${at.left}px`;
    el.style.top = `${at.top}px`;
  }, [menu]);
  // A press anywhere else, or Escape, closes the menu.
  useEffect(() => {
    if (!menu) return;
    const onDown = (e: Event): void => {
      if (!box.current?.contains(e.target as Node)) closeExplainMenu();
    };
    const onKey = (e: KeyboardEvent): void => {
      if (e.key === 'Escape') closeExplainMenu();
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [menu]);

  return (
    <>
      {menu && (
        <div
          ref={box}
          class="canvas-menu"
          role="menu"
          style={{ left: `${menu.x}px`, top: `${menu.y}px` }}
          onContextMenu={(e) => e.preventDefault()}
        >
          <button
            type="button"
            role="menuitem"
            data-explain-filter
            onClick={() => void chooseExplain(deps)}
          >
            {t('presets.explainFilter')}
          </button>
        </div>
      )}
      {explainState.value.inspectId !== null && (
        <div class="explain-filter-host">
          <ExplainFilterDialog />
        </div>
      )}
    </>
  );
}
