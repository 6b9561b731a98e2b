# The page's index.html for the static site: the same page, told to run the board in a worker.
file(READ ${IN} page)
string(REPLACE "<html lang=\"en\">" "<html lang=\"en\" data-transport=\"worker\">" page "${page}")
file(WRITE ${OUT} "${page}")
