// A side's rail: one button per panel in the side's order, a remove button on the tabs that may
// leave, an add button that opens the marketplace, and drag and drop to reorder or move a tab to
// the other side. The dragged id also travels as text, since each side of the native layout is a
// web view of its own and the drop lands on another page.

import { t } from '../../translations';
import { RailIcon } from '../layout/rail_icons';
import {
  definitionFor,
  disable,
  draggingTab,
  moveTab,
  openMarketplace,
  panelsFor,
  sideOrder,
  type PanelDef,
  type Side,
} from './registry';

/** A panel's name on the rail. */
export function railTitle(p: PanelDef): string {
  return p.kind === 'plugin' ? (p.title ?? p.id) : t(p.titleKey);
}

/** Where a drop over a tab lands: before it in its upper half, after it otherwise. */
export function dropIndex(index: number, pointerY: number, top: number, height: number): number {
  return pointerY < top + height / 2 ? index : index + 1;
}

function droppedId(e: DragEvent): string | null {
  const id = draggingTab.peek() ?? e.dataTransfer?.getData('text/plain') ?? '';
  return id !== '' && definitionFor(id) ? id : null;
}

export function DockRail(props: {
  side: Side;
  active: string | null;
  /** Whether this page can show a built-in panel; plugin panels are always shown. */
  offers: (id: string) => boolean;
  onToggle: (id: string) => void;
  /** Whether the add button shows: false where no marketplace can open. */
  canAdd?: boolean;
}) {
  const { side, active } = props;
  const panels = panelsFor(side).filter((p) => p.kind === 'plugin' || props.offers(p.id));
  const drop = (e: DragEvent, index?: number): void => {
    e.preventDefault();
    e.stopPropagation();
    const id = droppedId(e);
    draggingTab.value = null;
    if (id !== null) moveTab(id, side, index);
  };
  const allow = (e: DragEvent): void => {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
  };
  return (
    <nav
      class={`native-rail native-rail-${side}`}
      aria-label={t('dock.rail')}
      onDragOver={allow}
      onDrop={(e) => drop(e)}
    >
      {panels.map((p) => {
        const title = railTitle(p);
        // The index in the side's full order, so ids this page does not show keep their places.
        const index = sideOrder.value[side].indexOf(p.id);
        return (
          <div
            key={p.id}
            class="native-rail-tab"
            data-rail-tab={p.id}
            draggable
            onDragStart={(e) => {
              draggingTab.value = p.id;
              e.dataTransfer?.setData('text/plain', p.id);
              if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
            }}
            onDragEnd={() => (draggingTab.value = null)}
            onDragOver={allow}
            onDrop={(e) => {
              const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
              drop(e, dropIndex(index, e.clientY, box.top, box.height));
            }}
          >
            <button
              type="button"
              class={p.id === active ? 'native-rail-button active' : 'native-rail-button'}
              data-panel-id={p.id}
              title={title}
              aria-label={title}
              aria-pressed={p.id === active}
              onClick={() => props.onToggle(p.id)}
            >
              <RailIcon id={p.kind === 'plugin' ? 'plugin' : p.id} />
            </button>
            {!p.pinned && (
              <button
                type="button"
                class="native-rail-remove"
                data-rail-remove={p.id}
                title={t('dock.removeFromSidebar')}
                aria-label={`${t('dock.removeFromSidebar')}: ${title}`}
                onClick={() => disable(p.id)}
              >
                ×
              </button>
            )}
          </div>
        );
      })}
      {props.canAdd !== false && (
        <button
          type="button"
          class="native-rail-add"
          data-rail-add={side}
          data-rail-add-plugin
          title={t('topbar.addPlugin')}
          aria-label={t('topbar.addPlugin')}
          onClick={() => openMarketplace(side)}
        >
          +
        </button>
      )}
    </nav>
  );
}
