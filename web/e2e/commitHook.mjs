// Page side, an init script for `h.open({ init })`: stands in for React's developer-tools hook so that a
// probe in the page is told of every commit. A probe is an init script too; it adds its function to
// `window.__onCommit`, which is handed the committed root. The hook must exist before React loads.
export const commitHook = () => {
  window.__onCommit = window.__onCommit ?? [];
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    isDisabled: false,
    supportsFiber: true,
    renderers: new Map(),
    inject(r) {
      this.renderers.set(this.renderers.size + 1, r);
      return this.renderers.size;
    },
    onScheduleFiberRoot() {},
    onCommitFiberRoot(_id, root) {
      for (const f of window.__onCommit) f(root);
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
};
