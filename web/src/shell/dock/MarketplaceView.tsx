// The tools and plugins marketplace: every panel that can be put on a rail as a card with its
// two side buttons, a search, and the form that connects a custom plugin page. The same view is
// the native layout's marketplace surface and the web viewer's dialog.

import { useEffect, useState } from 'preact/hooks';
import { t } from '../../translations';
import { RailIcon } from '../layout/rail_icons';
import {
  availablePanels,
  disable,
  enable,
  enabledSideOf,
  marketplaceSide,
  registerPluginPanel,
  sideOrder,
  closeMarketplace,
  type PanelDef,
  type Side,
} from './registry';
import {
  customPlugin,
  marketCards,
  panelSummary,
  panelTitle,
  previewUrl,
  type MarketTab,
} from './marketplace';

const TABS: readonly { id: MarketTab; key: string }[] = [
  { id: 'all', key: 'dock.marketplace.tabAll' },
  { id: 'tools', key: 'dock.toolsSection' },
  { id: 'plugins', key: 'dock.pluginsSection' },
];

/** A drawn stand-in for a missing preview picture: the panel's icon on a soft grid. */
function Placeholder(props: { id: string }) {
  return (
    <div class="market-preview market-preview-placeholder" data-market-placeholder>
      <svg viewBox="0 0 160 90" aria-hidden="true" preserveAspectRatio="none">
        <path d="M0 30h160M0 60h160M40 0v90M80 0v90M120 0v90" class="market-preview-grid" />
      </svg>
      <RailIcon id={props.id} />
    </div>
  );
}

function Preview(props: { panel: PanelDef }) {
  const src = previewUrl(props.panel);
  const [failed, setFailed] = useState(false);
  if (src === null || failed) return <Placeholder id={props.panel.id} />;
  return (
    <img
      class="market-preview"
      src={src}
      alt=""
      loading="lazy"
      referrerpolicy="no-referrer"
      onError={() => setFailed(true)}
    />
  );
}

function Card(props: { panel: PanelDef }) {
  const { panel } = props;
  void sideOrder.value;
  const on = enabledSideOf(panel.id);
  const sideButton = (side: Side) => (
    <button
      type="button"
      class={on === side ? 'market-side active' : 'market-side'}
      data-market-side={side}
      aria-pressed={on === side}
      onClick={() => (on === side ? disable(panel.id) : enable(panel.id, side))}
    >
      {t(side === 'left' ? 'dock.marketplace.left' : 'dock.marketplace.right')}
    </button>
  );
  const summary = panelSummary(panel);
  return (
    <li
      class={on ? 'market-card installed' : 'market-card'}
      data-market-card={panel.id}
      data-installed={on ? 'true' : 'false'}
    >
      <Preview panel={panel} />
      <div class="market-card-body">
        <div class="market-card-title">
          <RailIcon id={panel.kind === 'plugin' ? 'plugin' : panel.id} />
          <span>{panelTitle(panel)}</span>
        </div>
        {summary !== '' && (
          <p class="market-card-summary" data-market-summary>
            {summary}
          </p>
        )}
        <div class="market-card-sides">
          {sideButton('left')}
          {sideButton('right')}
        </div>
      </div>
    </li>
  );
}

function CustomPluginForm(props: { side: Side; onDone: () => void }) {
  const [name, setName] = useState('');
  const [url, setUrl] = useState('');
  const [error, setError] = useState<string | null>(null);
  const add = (e: Event): void => {
    e.preventDefault();
    const result = customPlugin(name, url, Date.now());
    if ('error' in result) {
      setError(result.error);
      return;
    }
    const id = registerPluginPanel({ ...result.plugin, side: props.side });
    if (id !== null) enable(id, props.side);
    props.onDone();
  };
  return (
    <form class="market-plugin-form" data-market-plugin-form onSubmit={add}>
      <label>
        <span>{t('dock.marketplace.pluginName')}</span>
        <input
          type="text"
          data-market-plugin-name
          value={name}
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <label>
        <span>{t('dock.marketplace.pluginUrl')}</span>
        <input
          type="url"
          data-market-plugin-url
          placeholder="https://"
          value={url}
          onInput={(e) => setUrl((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      {error !== null && (
        <p class="market-error" role="alert" data-market-error>
          {error}
        </p>
      )}
      <div class="market-form-buttons">
        <button type="submit" class="market-primary" data-market-plugin-add>
          {t('dock.marketplace.addPlugin')}
        </button>
        <button type="button" onClick={props.onDone}>
          {t('dock.marketplace.cancel')}
        </button>
      </div>
    </form>
  );
}

export function MarketplaceView(props: { side: Side; onClose: () => void }) {
  const [tab, setTab] = useState<MarketTab>('all');
  const [search, setSearch] = useState('');
  const [connecting, setConnecting] = useState(false);
  const order = sideOrder.value;
  const cards = marketCards(availablePanels(), tab, search);
  return (
    <div class="marketplace-view" data-marketplace data-side={props.side}>
      <header class="market-header">
        <div>
          <h2 class="market-title">{t('dock.marketplace.title')}</h2>
          <p class="market-subtitle">{t('dock.marketplace.subtitle')}</p>
        </div>
        <button
          type="button"
          class="market-close"
          data-market-close
          title={t('dock.marketplace.close')}
          aria-label={t('dock.marketplace.close')}
          onClick={props.onClose}
        >
          ×
        </button>
      </header>
      <div class="market-toolbar">
        <div class="market-tabs" role="tablist">
          {TABS.map(({ id, key }) => (
            <button
              key={id}
              type="button"
              role="tab"
              data-market-tab={id}
              aria-selected={tab === id}
              onClick={() => setTab(id)}
            >
              {t(key)}
            </button>
          ))}
        </div>
        <input
          type="search"
          class="market-search"
          data-market-search
          placeholder={t('dock.marketplace.search')}
          aria-label={t('dock.marketplace.search')}
          value={search}
          onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
        />
      </div>
      <div class="market-scroll">
        {cards.length === 0 ? (
          search.trim() !== '' && <p class="market-empty">{t('dock.marketplace.empty')}</p>
        ) : (
          <ul class="market-cards">
            {cards.map((p) => (
              <Card key={p.id} panel={p} />
            ))}
          </ul>
        )}
        {tab !== 'tools' && (
          <section class="market-plugins" data-market-extensions>
            <h3>{t('dock.marketplace.extensions')}</h3>
            {connecting ? (
              <CustomPluginForm side={props.side} onDone={() => setConnecting(false)} />
            ) : (
              <button type="button" data-market-connect onClick={() => setConnecting(true)}>
                {t('dock.marketplace.connect')}
              </button>
            )}
            <ul class="market-soon">
              {(['soonOne', 'soonTwo'] as const).map((k) => (
                <li key={k}>
                  <span>{t(`dock.marketplace.${k}`)}</span>
                  <span class="market-soon-tag">{t('dock.marketplace.comingSoon')}</span>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
      <footer class="market-footer">
        <span data-market-count="left">
          {t('dock.marketplace.leftPanel')}: {order.left.length}
        </span>
        <span data-market-count="right">
          {t('dock.marketplace.rightPanel')}: {order.right.length}
        </span>
      </footer>
    </div>
  );
}

/** The web viewer's marketplace: a modal dialog while the registry's marketplace is open. */
export function MarketplaceDialog() {
  const side = marketplaceSide.value;
  useEffect(() => {
    if (side === null) return;
    const onKey = (e: KeyboardEvent): void => {
      if (e.key === 'Escape') closeMarketplace();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [side]);
  if (side === null) return null;
  return (
    <div
      class="market-backdrop"
      data-market-backdrop
      onClick={(e) => {
        if (e.target === e.currentTarget) closeMarketplace();
      }}
    >
      <div
        class="market-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t('dock.marketplace.title')}
      >
        <MarketplaceView side={side} onClose={closeMarketplace} />
      </div>
    </div>
  );
}
