// The tab strip of a properties view (the element's tabs, the file card's): one button per tab,
// the shown one marked active and selected.

export function PropTabs<T extends string>(props: {
  tabs: readonly T[];
  shown: T;
  label: (id: T) => string;
  onSelect: (id: T) => void;
}) {
  return (
    <div class="prop-tabs" role="tablist">
      {props.tabs.map((id) => (
        <button
          key={id}
          type="button"
          role="tab"
          data-tab={id}
          aria-selected={id === props.shown}
          class={id === props.shown ? 'prop-tab active' : 'prop-tab'}
          onClick={() => props.onSelect(id)}
        >
          {props.label(id)}
        </button>
      ))}
    </div>
  );
}
