import clsx from "clsx";
import { memo } from "react";
import type { ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import type { Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openLink } from "../links/openLink";
import { isWebTarget, markdownUrlTransform } from "./urlTransform";

export interface MarkdownViewProps {
  source: string;
  className?: string;
  onFileLink?: (target: string) => void;
}

const PLUGINS = [remarkGfm];

function components(onFileLink: ((target: string) => void) | undefined): Components {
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

/** GitHub-flavoured Markdown that never runs or loads what the text names. */
export const MarkdownView = memo(function MarkdownView({ source, className, onFileLink }: MarkdownViewProps) {
  return (
    <div className={clsx("ws-markdown", className)}>
      <ReactMarkdown
        remarkPlugins={PLUGINS}
        skipHtml
        urlTransform={markdownUrlTransform}
        components={components(onFileLink)}
      >
        {source}
      </ReactMarkdown>
    </div>
  );
});
