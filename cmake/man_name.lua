-- pandoc filter for the man pages: a doc's first level-1 heading, "NAME: what it is", becomes the
-- page's NAME section (the line whatis, apropos and mandb read), and what the doc says before its
-- next heading becomes DESCRIPTION. A doc whose title does not name the page fails the build.
-- A table of two columns (an option and what it does, a file and what it is) becomes what a man
-- page gives such a list: each first cell a tag, the second the paragraph under it, so that the
-- text takes the terminal's width rather than a narrow column.
function Table(t)
  if #t.colspecs ~= 2 then return nil end
  local items = {}
  for _, body in ipairs(t.bodies) do
    for _, row in ipairs(body.body) do
      table.insert(items, {pandoc.utils.blocks_to_inlines(row.cells[1].contents), {row.cells[2].contents}})
    end
  end
  return pandoc.DefinitionList(items)
end

function Pandoc(doc)
  local page = pandoc.utils.stringify(doc.meta.page or '')
  for i, block in ipairs(doc.blocks) do
    if block.t == 'Header' and block.level == 1 then
      local title = pandoc.utils.stringify(block)
      local name, what = title:match('^(%S+): (.+)$')
      if name ~= page then
        error('the first heading must read "' .. page .. ': what it is", not "' .. title .. '"')
      end
      local line = {pandoc.Str(name), pandoc.Space(), pandoc.RawInline('man', '\\-'), pandoc.Space(), pandoc.Str(what)}
      doc.blocks[i] = pandoc.Header(1, 'NAME')
      table.insert(doc.blocks, i + 1, pandoc.Plain(line))
      local next = doc.blocks[i + 2]
      if next ~= nil and next.t ~= 'Header' then
        table.insert(doc.blocks, i + 2, pandoc.Header(1, 'DESCRIPTION'))
      end
      return doc
    end
  end
  error('no level-1 heading to name the page by')
end
