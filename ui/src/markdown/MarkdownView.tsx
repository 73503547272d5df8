import clsx from "clsx";
import { memo, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import type { Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openLink } from "../links/openLink";
import { ScrollKeeperContext, useBuiltNearView } from "../hooks/scrollKeeper";
import type { ScrollKeeper } from "../hooks/scrollKeeper";
import { estimateHeight, splitMarkdown } from "./splitMarkdown";
import { isWebTarget, markdownUrlTransform } from "./urlTransform";

export interface MarkdownViewProps {
  source: string;
  className?: string;
  onFileLink?: (target: string) => void;
  /** Inside a list that defers content: how many characters at the end are built at once. */
  eagerTail?: number;
}

// Parsing costs 10-15 ms per 1,000 characters in the web view: a part is one frame or two of work.
const PART_SIZE = 1500;

const PLUGINS = [remarkGfm];

function componentsFor(onFileLink: ((target: string) => void) | undefined): Components {
  return {
    a({ href, children }) {
      const target = href ?? "";
      if (target === "") return <>{children}</>;
      if (isWebTarget(target)) {
        return (
          <a
            className="ws-markdown-link"
            href={target}
            onClick={(event) => {
              event.preventDefault();
              openLink(target).catch(() => {});
            }}
          >
            {children}
          </a>
        );
      }
      if (!onFileLink) return <span className="ws-markdown-file">{children}</span>;
      return (
        <button type="button" className="ws-source-link" title={`Preview ${target}`} onClick={() => onFileLink(target)}>
          {children}
        </button>
      );
    },
    img({ alt }) {
      return alt ? <>{alt}</> : null;
    },
    table({ children }) {
      return (
        <div className="ws-markdown-table" role="region" aria-label="Response table" tabIndex={0}>
          <table>{children}</table>
        </div>
      );
    },
    pre({ children }) {
      return <pre className="selectable">{children as ReactNode}</pre>;
    },
  };
}

const Rendered = memo(function Rendered({ source, components }: { source: string; components: Components }) {
  return (
    <ReactMarkdown remarkPlugins={PLUGINS} skipHtml urlTransform={markdownUrlTransform} components={components}>
      {source}
    </ReactMarkdown>
  );
});

/** The parts with where each starts; those ending within the last `eagerTail` characters are built at once. */
function placed(texts: string[], eagerTail: number): { text: string; at: number; atOnce: boolean }[] {
  const total = texts.reduce((n, t) => n + t.length, 0);
  let at = 0;
  return texts.map((text) => {
    const part = { text, at, atOnce: total - (at + text.length) < eagerTail };
    at += text.length;
    return part;
  });
}

interface PartProps {
  text: string;
  atOnce: boolean;
  /** Whether the answer is near the view: only then do its parts watch for their own turn. */
  awake: boolean;
  keeper: ScrollKeeper;
  components: Components;
}

// A part holds its estimated height until it comes near the view, then parses once.
const Part = memo(function Part({ text, atOnce, awake, keeper, components }: PartProps) {
  const box = useRef<HTMLDivElement>(null);
  const estimate = useMemo(() => estimateHeight(text), [text]);
  const parsed = useBuiltNearView(keeper, box, atOnce, estimate, awake);
  return (
    <div ref={box} className="ws-markdown-part" style={parsed ? undefined : { height: estimate }}>
      {parsed && <Rendered source={text} components={components} />}
    </div>
  );
});

/** GitHub-flavoured Markdown that never runs or loads what the text names. */
export const MarkdownView = memo(function MarkdownView({ source, className, onFileLink, eagerTail = 0 }: MarkdownViewProps) {
  const keeper = useContext(ScrollKeeperContext);
  const components = useMemo(() => componentsFor(onFileLink), [onFileLink]);
  const texts = useMemo(() => (keeper ? splitMarkdown(source, PART_SIZE) : [source]), [keeper, source]);
  // A long list holds thousands of parts: only those of answers near the view are watched.
  const [awake, setAwake] = useState(eagerTail > 0);
  const whole = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!keeper || awake) return;
    return keeper.whenNear(whole.current!, () => setAwake(true), true);
  }, [keeper, awake]);
  if (!keeper) {
    return (
      <div className={clsx("ws-markdown", className)}>
        <Rendered source={source} components={components} />
      </div>
    );
  }
  return (
    <div ref={whole} className={clsx("ws-markdown", className)}>
      {placed(texts, eagerTail).map(({ text, at, atOnce }) => (
        <Part key={at} text={text} atOnce={atOnce} awake={awake} keeper={keeper} components={components} />
      ))}
    </div>
  );
});
