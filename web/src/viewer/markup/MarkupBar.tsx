// The markup tool bar of the canvas: selection and the drawing tools, the palette with a custom
// colour, the three sizes, the hint of the tool in use, undo, redo and clearing.

import { t } from '../../translations';
import type { AnnotationHistory } from '../measure/history';
import { SIZE_STYLES } from './shapes';
import {
  DRAW_TOOLS,
  MARKUP_SIZES,
  PALETTE,
  type MarkupDoc,
  type MarkupStore,
  type MarkupTool,
} from './store';

const TOOL_TIPS: Record<Exclude<MarkupTool, null>, string> = {
  select: 'markup.tools.select',
  pen: 'markup.tools.pen',
  line: 'markup.tools.line',
  arrow: 'markup.tools.arrow',
  rect: 'markup.tools.rect',
  ellipse: 'markup.tools.ellipse',
  cloud: 'markup.tools.cloud',
  text: 'markup.tools.text',
};

const SIZE_LABELS = { s: 'markup.sizes.s', m: 'markup.sizes.m', l: 'markup.sizes.l' } as const;

/** The hint under the bar for the tool in use, or null without one. */
export function markupHint(doc: MarkupDoc): string | null {
  if (doc.tool === null) return null;
  if (doc.tool === 'select') return t('markup.hintSelect');
  if (doc.tool === 'text') return t('markup.hintText');
  return t('markup.hintDraw');
}

export interface MarkupBarProps {
  store: MarkupStore;
  /** Read for re-rendering: the document changes on every stroke. */
  doc: MarkupDoc;
  history: AnnotationHistory;
  changed(): void;
  /**
   * Shown in the native layout's drafting window rather than over the web viewer's canvas: no
   * floating frame, and undo and redo carry the attributes the program's own checks look for.
   */
  native?: boolean;
}

export function MarkupBar({ store, doc, history, changed, native = false }: MarkupBarProps) {
  const run = (f: () => void) => () => {
    f();
    changed();
  };
  const hint = markupHint(doc);
  const custom = !(PALETTE as readonly string[]).includes(doc.color.toLowerCase());
  return (
    <section class={native ? 'markup-bar in-window' : 'canvas-panel markup-bar'} data-markup-bar>
      <div class="markup-row" role="group" aria-label={t('markup.title')}>
        {(['select', ...DRAW_TOOLS] as const).map((tool) => (
          <button
            key={tool}
            type="button"
            data-markup-tool={tool}
            title={t(TOOL_TIPS[tool])}
            aria-label={t(TOOL_TIPS[tool])}
            aria-pressed={doc.tool === tool}
            onClick={run(() => store.setTool(doc.tool === tool ? null : tool))}
          >
            {t(TOOL_TIPS[tool])}
          </button>
        ))}
      </div>
      <div class="markup-row" role="group" aria-label={t('markup.color')}>
        {PALETTE.map((c) => (
          <button
            key={c}
            type="button"
            class="markup-swatch"
            data-markup-color={c}
            title={c}
            aria-label={c}
            aria-pressed={doc.color.toLowerCase() === c}
            style={{ background: c }}
            onClick={run(() => store.setColor(c))}
          />
        ))}
        <label class="markup-custom" title={t('markup.customColor')}>
          <input
            type="color"
            name="markupColor"
            value={doc.color}
            aria-label={t('markup.customColor')}
            data-custom={custom ? 'on' : undefined}
            onInput={(e) => {
              store.setColor((e.target as HTMLInputElement).value);
              changed();
            }}
          />
        </label>
        {MARKUP_SIZES.map((s) => (
          <button
            key={s}
            type="button"
            data-markup-size={s}
            title={t(SIZE_LABELS[s])}
            aria-pressed={doc.size === s}
            onClick={run(() => store.setSize(s))}
          >
            <span class="markup-size-dot" style={{ height: `${SIZE_STYLES[s].stroke}px` }} />
            {t(SIZE_LABELS[s])}
          </button>
        ))}
      </div>
      <div class="markup-row">
        <button
          type="button"
          data-markup-action="undo"
          data-native-markup-undo={native ? '' : undefined}
          disabled={!history.canUndo}
          onClick={run(() => history.undo())}
        >
          {t('markup.undo')}
        </button>
        <button
          type="button"
          data-markup-action="redo"
          data-native-markup-redo={native ? '' : undefined}
          disabled={!history.canRedo}
          onClick={run(() => history.redo())}
        >
          {t('markup.redo')}
        </button>
        <button
          type="button"
          data-markup-action="clear"
          disabled={doc.items.length === 0}
          onClick={run(() => store.clear())}
        >
          {t('markup.clear')}
        </button>
      </div>
      {hint !== null && <p class="measure-hint markup-hint">{hint}</p>}
    </section>
  );
}
