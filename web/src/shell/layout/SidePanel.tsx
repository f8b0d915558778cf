// A side of the native layout: the rail of panel buttons, the resizer and the active panel. The
// side's web view is shown only while a panel is open and a model is loaded, and the native
// layout is told the panel's width whenever it changes.

import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../../translations';
import { hubValue } from '../../platform/hub_keys';
import { invoke } from '../../platform/ipc';
import { FilterPanel } from '../../panels/filter/FilterPanel';
import { TreeMount } from '../../panels/tree/TreeMount';
import { PropertiesHost } from '../../panels/properties/PropertiesHost';
import { StandInPanel } from '../../panels/pending/standins';
import { BcfMount } from '../../panels/bcf/BcfMount';
import { ClashMount } from '../../panels/clash/ClashMount';
import { IdsMount } from '../../panels/ids/IdsMount';
import { ColorizePanel } from '../../panels/colorize/ColorizePanel';
import { AssignPanel } from '../../panels/colorize/AssignPanel';
import { LabelsPanel } from '../../panels/labels/LabelsPanel';
import { TablesMount } from '../../panels/tables/TablesMount';
import { StructurePanel } from '../../panels/structure/StructurePanel';
import { BsddPanel } from '../../panels/structure/BsddPanel';
import { AiPanel } from '../../panels/assistant/AiPanel';
import { RailIcon } from './rail_icons';
import { PlusIcon } from '../bars/bar_icons';
import { requestNativeMarketplace } from '../../platform/dock/marketplace_request';
import {
  activeId,
  activeKey,
  PANEL_TITLE_KEY,
  setActive,
  SIDE_PANEL_IDS,
  sideOffers,
} from '../../platform/dock/dock_state';
import {
  CLASH_DEFAULT_WIDTH,
  clampStandard,
  effectiveClash,
  KEY_STEP,
  persistWidth,
  referenceWidth,
  storedWidth,
  type Side,
} from '../../platform/dock/panel_width';

// The built panels; every other id still shows its stand-in.
function PanelBody(props: { id: string }) {
  switch (props.id) {
    case 'tree':
      return <TreeMount />;
    case 'filter':
      return <FilterPanel />;
    case 'properties':
      return <PropertiesHost />;
    case 'bcf':
      return <BcfMount />;
    case 'clash':
      return <ClashMount />;
    case 'ids':
      return <IdsMount />;
    case 'color':
      return <ColorizePanel />;
    case 'associate':
      return <AssignPanel />;
    case 'labels':
      return <LabelsPanel />;
    case 'tables':
      return <TablesMount />;
    case 'structure':
      return <StructurePanel />;
    case 'bsdd':
      return <BsddPanel />;
    case 'ai':
      return <AiPanel />;
    default:
      return <StandInPanel id={props.id} />;
  }
}

function Rail(props: { side: Side; active: string | null }) {
  const { side, active } = props;
  return (
    <nav class={`native-rail native-rail-${side}`} aria-label={t('dock.rail')}>
      {SIDE_PANEL_IDS[side].map((id) => {
        const title = t(PANEL_TITLE_KEY[id] ?? 'dock.plugin');
        return (
          <button
            key={id}
            type="button"
            class={id === active ? 'native-rail-button active' : 'native-rail-button'}
            data-panel-id={id}
            title={title}
            aria-label={title}
            aria-pressed={id === active}
            onClick={() => setActive(side, id === active ? null : id)}
          >
            <RailIcon id={id} />
          </button>
        );
      })}
      <button
        type="button"
        class="native-rail-add"
        data-rail-add-plugin
        title={t('topbar.addPlugin')}
        aria-label={t('topbar.addPlugin')}
        onClick={() => void requestNativeMarketplace(side)}
      >
        <PlusIcon />
      </button>
    </nav>
  );
}

export function SidePanel(props: { side: Side }) {
  const { side } = props;
  const active = activeId(activeKey(side).value);
  const records = hubValue<unknown>('models').value;
  const modelCount = Array.isArray(records) ? records.length : 0;
  const reference = referenceWidth(hubValue<unknown>('window').value, window.innerWidth);
  const [standard, setStandard] = useState(() => storedWidth(side));
  const [clash, setClash] = useState(CLASH_DEFAULT_WIDTH);
  const drag = useRef<{ pointer: number; x: number; width: number } | null>(null);

  const isClash = active === 'clash';
  const width = isClash ? effectiveClash(clash, reference) : clampStandard(standard, reference);
  // The width as last set, for key presses that come faster than renders.
  const current = useRef(width);
  current.current = width;
  const offered = active === null || sideOffers(side, active);
  const open = active !== null && offered;

  useEffect(() => {
    if (!offered) setActive(side, null);
  }, [side, offered]);

  useEffect(() => {
    invoke('native_spike_set_panel', { side, open: open && modelCount > 0 }).catch((err: unknown) =>
      console.warn('[native-layout] panel resize failed', err),
    );
  }, [side, active, open, modelCount]);

  useEffect(() => {
    if (!open) return;
    invoke('native_panel_width', { side, width }).catch((err: unknown) =>
      console.warn('[native-layout] panel width not applied', err),
    );
  }, [side, open, width]);

  // Sets the width the resizer asks for, under the rules of the panel shown.
  const resize = (next: number): number => {
    const w = isClash ? effectiveClash(next, reference) : clampStandard(next, reference);
    if (isClash) setClash(w);
    else setStandard(w);
    current.current = w;
    return w;
  };
  const persist = (w: number): void => {
    if (!isClash) persistWidth(side, w);
  };
  const sign = side === 'left' ? 1 : -1;

  const onPointerDown = (e: PointerEvent): void => {
    if (e.button !== 0) return;
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    drag.current = { pointer: e.pointerId, x: e.screenX, width };
    e.preventDefault();
  };
  const onPointerMove = (e: PointerEvent): void => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    resize(d.width + sign * (e.screenX - d.x));
  };
  const onPointerEnd = (e: PointerEvent): void => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    drag.current = null;
    (e.currentTarget as Element).releasePointerCapture?.(e.pointerId);
    persist(resize(d.width + sign * (e.screenX - d.x)));
  };
  const onKeyDown = (e: KeyboardEvent): void => {
    const step = e.key === 'ArrowRight' ? KEY_STEP : e.key === 'ArrowLeft' ? -KEY_STEP : 0;
    if (step === 0) return;
    e.preventDefault();
    persist(resize(current.current + sign * step));
  };

  const rail = <Rail side={side} active={open ? active : null} />;
  const body = open ? (
    <section
      class={`native-side-body native-side-body-${side}`}
      style={{ gridArea: side, width: `${width}px` }}
      data-panel={active}
    >
      <PanelBody id={active!} />
      <div
        class={`native-resizer native-resizer-${side}`}
        role="separator"
        aria-orientation="vertical"
        aria-label={t('dock.resize')}
        aria-valuenow={width}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
        onKeyDown={onKeyDown}
      />
    </section>
  ) : null;
  return (
    <>
      {rail}
      {body}
    </>
  );
}
