# Install rules for the documents and scripts, and the packages (CPack).
